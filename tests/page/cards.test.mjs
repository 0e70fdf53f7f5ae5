// Cards, badges, thumbnails, filters, projects and the change key, driven in
// a real browser against a real `kestrel serve`.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import {
  KICAD_MOD, KICAD_SYM, PDF, STEP, badgeTexts, chipPngs, fakeBin, footprintSvg, fullFiles, launch, openPage,
  shot, sleep, startServer, symbolSvg, tempDir, writeChip,
} from './support.mjs';

let browser, server, lib, home, png;

// Chip rows and the badges each card must show, in card order.
const BADGE_CASES = [
  {
    mpn: 'TPS62840YBGR',
    spec: () => ({
      files: fullFiles(png, { '{M}-datasheet.pdf': PDF }),
      info: { manufacturer: 'TI', package: 'DSBGA-6', summary: '1.8-6.5V 750mA 60nA IQ step-down converter', step_source: 'mfr-direct' },
      validation: { arbiter_status: 'golden' },
      stock: { mouser: { stock: 15000, unit_price: 1.23, lifecycle: 'Active' } },
      provenance: {
        'TPS62840YBGR.kicad_sym': { discovery_source: 'snapmagic', content_origin: 'snapmagic' },
        'TPS62840YBGR.kicad_mod': { discovery_source: 'mouser', content_origin: 'ultralibrarian' },
      },
    }),
    badges: ['FULL', '✓ golden', '15k in stock', '$1.23', 'STEP', 'KiCad', 'Altium', 'Fusion', '2 PDFs', '3D: direct'],
    kicadTip: ['kicad_sym from snapmagic', 'kicad_mod from mouser (made by ultralibrarian)'],
  },
  {
    mpn: 'LM358DR+',
    spec: () => ({
      files: { '{M}.kicad_sym': KICAD_SYM, '{M}-symbol.svg': symbolSvg('LM358') },
      info: {
        manufacturer: 'TI', package: 'SOIC-8', description: 'Dual op-amp', step_source: 'mouser-digikey-fallback',
        fetched_via_chain: [
          { source: 'manufacturer', outcome: 'attempted', note: null, at: 1 },
          { source: 'snapmagic', outcome: 'OK', note: null, at: 2 },
        ],
      },
      validation: { arbiter_status: 'golden_with_variants', variants: [{ kind: 'pin_swap' }, { kind: 'thermal_pad' }] },
      stock: { mouser: { stock: 2500, unit_price: 0.456, lifecycle: 'End of Life' } },
    }),
    badges: ['STUB', '✓ golden · variants', 'EOL', '2.5k in stock', '$0.456', 'STEP ?', 'KiCad sym', 'Altium ?', 'Fusion ?', 'PDF ?', '3D: mouser/digikey'],
    kicadTip: ['Sourced via: manufacturer (tried) > snapmagic (got it)'],
    validationTip: ['pin swap', 'thermal pad'],
  },
  {
    mpn: 'DRV8833PWPR',
    spec: () => ({
      files: { '{M}.kicad_mod': KICAD_MOD, '{M}.SchLib': 'x', '{M}-footprint.svg': footprintSvg(16), '{M}.step': STEP },
      info: { package: 'HTSSOP-16', step_source: 'ul-fallback' },
      validation: { arbiter_status: 'divergent' },
      stock: { mouser: { stock: 12, lifecycle: 'NRND' } },
    }),
    badges: ['STUB', '≠ divergent', 'NRND', '12 in stock', '$?', 'STEP', 'KiCad fp', 'Altium sym', 'Fusion ?', 'PDF ?', '3D: ul'],
  },
  {
    mpn: 'BQ24075RGTR',
    spec: () => ({
      files: { '{M}.pdf': PDF },
      info: { package: '?' },
      validation: { arbiter_status: 'unrecoverable' },
      stock: { mouser: { stock: 0, unit_price: 2.5, lifecycle: 'Last Time Buy' } },
    }),
    badges: ['STUB', '✗ unrecoverable', 'EOL', 'no stock', '$2.50', 'STEP ?', 'KiCad ?', 'Altium ?', 'Fusion ?', '1 PDF', '3D: ?'],
  },
  {
    mpn: 'ESP32-C3-MINI-1',
    spec: () => ({ files: { '{M}.pdf': PDF, '{M}.lbr': 'x' }, info: { package: 'module', step_source: 'vendor-site' }, stock: { mouser: { stock: 10000, unit_price: 0.6, lifecycle: 'New Product' } } }),
    badges: ['STUB', 'not validated', 'NEW', '10k in stock', '$0.60', 'STEP ?', 'KiCad ?', 'Altium ?', 'Fusion', '1 PDF', '3D: vendor-site'],
  },
  {
    mpn: 'STM32G031K8T6',
    spec: () => ({ files: {} }),
    badges: ['STUB', 'not validated', 'lifecycle ?', 'stock ?', '$?', 'STEP ?', 'KiCad ?', 'Altium ?', 'Fusion ?', 'PDF ?', '3D: ?'],
  },
  {
    mpn: 'MAX3232ECPE+',
    spec: () => ({ files: { '{M}.kicad_sym': KICAD_SYM }, stock: { mouser: { stock: 999, lifecycle: 'Phased-Out' } } }),
    badges: ['STUB', 'not validated', 'NRND', '999 in stock', '$?', 'STEP ?', 'KiCad sym', 'Altium ?', 'Fusion ?', 'PDF ?', '3D: ?'],
  },
];

before(async () => {
  browser = await launch();
  png = await chipPngs(browser);
  lib = tempDir('lib');
  home = tempDir('home');
  for (const c of BADGE_CASES) writeChip(lib, c.mpn, c.spec());
  // Thumbnail cases: a failed symbol preview, a chip with a second symbol source.
  writeChip(lib, 'INA219AIDR', {
    files: { '{M}.kicad_mod': KICAD_MOD, '{M}-footprint.svg': footprintSvg() },
    info: { package: 'SOIC-8' },
    thumbErrors: { sym: 'symbol render crashed: bad pin table', '3d': 'no STEP file' },
  });
  writeChip(lib, 'NRF52840-QIAA', {
    files: fullFiles(png, {
      '{M}.snapmagic.kicad_sym': KICAD_SYM, '{M}-symbol.snapmagic.svg': symbolSvg('SNAP', '#1f6feb'),
      '{M}.mouser.kicad_sym': KICAD_SYM, '{M}-symbol.mouser.svg': 'this is not an image',
    }),
    info: { manufacturer: 'Nordic', package: 'aQFN-73', summary: 'Bluetooth 5 SoC with USB', chosen_up_axis: 'y' },
    provenance: { 'NRF52840-QIAA.kicad_sym': { discovery_source: 'manufacturer', content_origin: 'manufacturer' } },
  });
  fs.writeFileSync(path.join(home, 'placeholder'), '');
  fs.mkdirSync(path.join(home, '.config', 'kestrel'), { recursive: true });
  fs.writeFileSync(path.join(home, '.config', 'kestrel', 'projects.json'), JSON.stringify({
    active: null,
    projects: {
      'power-board': { name: 'power-board', mpns: ['TPS62840YBGR', 'BQ24075RGTR'] },
      sensors: { name: 'sensors', mpns: ['INA219AIDR'] },
    },
  }, null, 2));
  server = await startServer({ lib, home, bin: fakeBin(path.join(home, 'bin')).dir });
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

test('cards show every badge by its rule, with provenance and variant tooltips', async () => {
  const p = await openPage(browser, server.url + '/');
  const { page } = p;
  await page.locator('.grid .card').first().waitFor();
  for (const c of BADGE_CASES) {
    assert.deepEqual(await badgeTexts(page, c.mpn), c.badges, c.mpn);
    const card = page.locator(`.grid .card[data-mpn="${c.mpn}"]`);
    for (const line of c.kicadTip || []) {
      const tip = await card.locator('.badge', { hasText: /^KiCad/ }).getAttribute('data-tip');
      assert.ok(tip.includes(line), `${c.mpn} KiCad tooltip ${JSON.stringify(tip)} lacks ${line}`);
    }
    for (const v of c.validationTip || []) {
      assert.ok((await card.locator('.badge', { hasText: 'variants' }).getAttribute('data-tip')).includes(v));
    }
  }
  // Header: counts and the size in whole MB.
  assert.equal(await page.locator('#nfull').textContent(), '2');
  assert.equal(await page.locator('#nstub').textContent(), String(BADGE_CASES.length + 2 - 2));
  // Meta line: vendor · package · size, unknown package as '?'.
  const meta = await page.locator('.grid .card[data-mpn="BQ24075RGTR"] .meta').textContent();
  assert.equal(meta, 'TI · ? · 0.0 MB');
  assert.equal(await page.locator('.grid .card[data-mpn="TPS62840YBGR"] .desc').textContent(), '1.8-6.5V 750mA 60nA IQ step-down converter');
  // The nine re-fetch pairs, in order.
  await page.locator('.grid .card[data-mpn="TPS62840YBGR"] select[data-act=refetch]').focus();
  const options = await page.locator('.grid .card[data-mpn="TPS62840YBGR"] select[data-act=refetch] option').evaluateAll((os) => os.slice(1).map((o) => o.value));
  assert.deepEqual(options, ['manufacturer|kicad_sym', 'manufacturer|kicad_mod', 'snapmagic|kicad_sym', 'snapmagic|kicad_mod',
    'mouser|kicad_sym', 'digikey|kicad_sym', 'cse_ul|kicad_sym', 'manufacturer|step', 'manufacturer|pdf']);
  await page.evaluate(() => document.fonts.ready);
  await sleep(300);
  await shot(page, 'grid');
  p.assertClean();
  await p.close();
});

test('thumbnails: failed tiles, source picks with fall-backs, a variant falling back once then hiding', async () => {
  const M = 'NRF52840-QIAA';
  const withPick = (method) => ({
    fn: (picks) => { localStorage.setItem('kestrel_src_sel', JSON.stringify(picks)); },
    arg: { [`${M}|symbol`]: method },
  });
  const symSrc = (page) => page.locator(`.grid .card[data-mpn="${M}"] [data-kindtile=symbol] img`).getAttribute('src');

  // The failed tile carries the renderer's text; a tile without an error is an empty placeholder.
  let p = await openPage(browser, server.url + '/');
  const ina = p.page.locator('.grid .card[data-mpn="INA219AIDR"]');
  await ina.waitFor();
  assert.match(await ina.locator('.primary .tile.failed').getAttribute('data-tip'), /bad pin table/);
  assert.equal(await ina.locator('.secondary .tile.failed').count(), 2);
  assert.equal(await p.page.locator('.grid .card[data-mpn="STM32G031K8T6"] .primary .tile.none').count(), 2);
  // The chosen axis (y) is the active 3D tile; an MPN with '+' reaches its thumbnail unchanged.
  assert.equal(await p.page.locator(`.grid .card[data-mpn="${M}"] .tile.axis.on .cap`).textContent(), 'Y-up');
  const plus = await p.page.locator('.grid .card[data-mpn="LM358DR+"] [data-kindtile=symbol] img').evaluate((img) => img.complete && img.naturalWidth > 0);
  assert.ok(plus, 'the symbol of LM358DR+ loads');
  // No pick: the current source, the canonical drawing.
  assert.match(await symSrc(p.page), /\/thumb\/NRF52840-QIAA\/symbol\?t=\d+$/);
  await p.close();

  // A stored pick selects the method's drawing.
  p = await openPage(browser, server.url + '/', { init: withPick('snapmagic') });
  await p.page.locator(`.grid .card[data-mpn="${M}"]`).waitFor();
  assert.match(await symSrc(p.page), /\/thumb\/NRF52840-QIAA\/symbol\.snapmagic\?t=\d+$/);
  assert.equal(await p.page.locator(`.grid .card[data-mpn="${M}"] [data-kindtile=symbol] .srcchip`).textContent(), 'SnapEDA ▾');
  p.assertClean();
  await p.close();

  // A pick whose method no longer exists falls back to the current source.
  p = await openPage(browser, server.url + '/', { init: withPick('gone-away') });
  await p.page.locator(`.grid .card[data-mpn="${M}"]`).waitFor();
  assert.match(await symSrc(p.page), /\/symbol\?t=\d+$/);
  await p.close();

  // A broken variant falls back once to the canonical drawing...
  p = await openPage(browser, server.url + '/', { init: withPick('mouser') });
  const tile = p.page.locator(`.grid .card[data-mpn="${M}"] [data-kindtile=symbol]`);
  await p.page.waitForFunction((m) => {
    const img = document.querySelector(`.grid .card[data-mpn="${m}"] [data-kindtile=symbol] img`);
    return img && /\/symbol\?t=/.test(img.src) && img.complete && img.naturalWidth > 0;
  }, M);
  assert.equal(await tile.evaluate((t) => t.classList.contains('gone')), false);
  await p.close();

  // ...and when the canonical one fails too, the image hides.
  fs.writeFileSync(path.join(lib, M, `${M}-symbol.svg`), 'broken too');
  p = await openPage(browser, server.url + '/', { init: withPick('mouser') });
  await p.page.waitForFunction((m) => document.querySelector(`.grid .card[data-mpn="${m}"] [data-kindtile=symbol]`)?.classList.contains('gone'), M);
  fs.writeFileSync(path.join(lib, M, `${M}-symbol.svg`), symbolSvg('U1'));

  await p.close();

  // Picking a source in the popover stores it, swaps the image and opens the viewer with it.
  p = await openPage(browser, server.url + '/');
  const chip = p.page.locator(`.grid .card[data-mpn="${M}"] [data-kindtile=symbol] .srcchip`);
  await chip.click();
  const popup = p.context.waitForEvent('page');
  await p.page.locator('#pop [data-pick=snapmagic]').click();
  await (await popup).close();
  assert.match(await symSrc(p.page), /symbol\.snapmagic\?t=/);
  assert.equal(JSON.parse(await p.page.evaluate(() => localStorage.getItem('kestrel_src_sel')))[`${M}|symbol`], 'snapmagic');
  await p.close();
});

test('filters narrow the grid in order, and an unmatched search says so', async () => {
  const p = await openPage(browser, server.url + '/');
  const { page } = p;
  await page.locator('.grid .card').first().waitFor();
  const shown = () => page.locator('.grid .card').evaluateAll((cs) => cs.map((c) => c.dataset.mpn));
  const total = (await shown()).length;
  // Vendor options: the distinct vendors, sorted.
  assert.deepEqual(await page.locator('#fvendor option').evaluateAll((os) => os.map((o) => o.value)), ['', 'ADI', 'Espressif', 'Nordic', 'ST', 'TI']);
  const cases = [
    [{ q: 'soic' }, ['INA219AIDR', 'LM358DR+']],
    [{ q: 'NORDIC' }, ['NRF52840-QIAA']],
    [{ vendor: 'TI' }, ['BQ24075RGTR', 'DRV8833PWPR', 'INA219AIDR', 'LM358DR+', 'TPS62840YBGR']],
    [{ vendor: 'TI', status: 'full' }, ['TPS62840YBGR']],
    [{ status: 'full' }, ['NRF52840-QIAA', 'TPS62840YBGR']],
    [{ status: 'no-info' }, ['MAX3232ECPE+', 'STM32G031K8T6']],
    [{ status: 'no-pdf', q: 'dr' }, ['DRV8833PWPR', 'INA219AIDR', 'LM358DR+']],
    [{ q: 'zzz-nothing' }, []],
  ];
  for (const [f, expected] of cases) {
    await page.fill('#q', f.q || '');
    await page.selectOption('#fvendor', f.vendor || '');
    await page.selectOption('#fstatus', f.status || '');
    await sleep(200);
    assert.deepEqual((await shown()).sort(), expected, JSON.stringify(f));
    if (!expected.length) assert.equal(await page.locator('.grid .empty').textContent(), 'no chips match filters');
  }
  await page.fill('#q', '');
  await page.selectOption('#fvendor', '');
  await page.selectOption('#fstatus', '');
  await sleep(200);
  assert.equal((await shown()).length, total);
  p.assertClean();
  await p.close();
});

test('project tabs narrow the grid; the active chip outside them comes first with its note', async () => {
  const p = await openPage(browser, server.url + '/');
  const { page } = p;
  await page.locator('#ptabs .tab').first().waitFor();
  assert.deepEqual(await page.locator('#ptabs .tab').allTextContents(), [`Library ${BADGE_CASES.length + 2}`, 'power-board 2', 'sensors 1']);
  await page.click('#ptabs [data-project="power-board"]');
  const shown = () => page.locator('.grid .card').evaluateAll((cs) => cs.map((c) => c.dataset.mpn));
  assert.deepEqual(await shown(), ['BQ24075RGTR', 'TPS62840YBGR']);
  assert.equal(await page.locator('#ptabs .tab.on').getAttribute('data-project'), 'power-board');

  await server.heartbeat('DRV8833PWPR', 'downloading STEP');
  await page.waitForSelector('.grid .note');
  assert.equal(await page.locator('.grid .note .ntext').textContent(), 'Showing DRV8833PWPR — not in project “power-board”.');
  assert.deepEqual(await shown(), ['DRV8833PWPR', 'BQ24075RGTR', 'TPS62840YBGR']);
  assert.ok(await page.locator('.grid .card[data-mpn="DRV8833PWPR"]').evaluate((c) => c.classList.contains('active')));
  // Outside a search rather than a project: "the current filter".
  await page.click('#ptabs [data-project=""]');
  await page.fill('#q', 'tps');
  await page.waitForFunction(() => document.querySelector('.grid .note .ntext')?.textContent.includes('the current filter'));
  await page.click('.grid .note button');
  assert.equal(await page.locator('.grid .note').count(), 0);
  assert.equal(await page.inputValue('#q'), '');
  assert.equal((await shown()).length, BADGE_CASES.length + 2);
  await server.heartbeat('DRV8833PWPR', 'done');
  await page.waitForFunction(() => !document.querySelector('.grid .card.active'));
  p.assertClean();
  await p.close();
});

test('a library change outside the change key does not re-render; a change inside it does', async () => {
  const p = await openPage(browser, server.url + '/');
  const { page } = p;
  await page.locator('.grid .card').first().waitFor();
  await page.evaluate(() => {
    window.__mutations = 0;
    new MutationObserver((ms) => { window.__mutations += ms.length; }).observe(document.querySelector('#grid'), { childList: true, subtree: true, attributes: true, characterData: true });
  });
  const seen = [];
  page.on('response', (r) => { if (r.url().endsWith('/api/library')) seen.push(r.status()); });
  // A new stock figure of the same length: the size stays, so the key does too.
  const stock = path.join(lib, 'DRV8833PWPR', 'stock.json');
  fs.writeFileSync(stock, fs.readFileSync(stock, 'utf8').replace('"stock":12', '"stock":99'));
  const t0 = seen.length;
  await sleep(4600);
  assert.ok(seen.slice(t0).includes(200), `a changed library was fetched (${seen})`);
  assert.equal(await page.evaluate(() => window.__mutations), 0);
  assert.ok((await badgeTexts(page, 'DRV8833PWPR')).includes('12 in stock'));
  // The next poll of the unchanged library is a 304.
  await sleep(4200);
  assert.ok(seen.slice(t0).includes(304), `unchanged library answered 304 (${seen})`);
  // A new symbol file changes the key: the cards are drawn again, with the stock change too.
  fs.writeFileSync(path.join(lib, 'DRV8833PWPR', 'DRV8833PWPR.kicad_sym'), KICAD_SYM);
  await page.waitForFunction(() => [...document.querySelectorAll('.grid .card[data-mpn="DRV8833PWPR"] .badge')].some((b) => b.textContent === '99 in stock'), null, { timeout: 6000 });
  assert.ok((await badgeTexts(page, 'DRV8833PWPR')).includes('KiCad'));
  p.assertClean();
  await p.close();
});

// The live side of the page: the activity bar, zoom and auto-zoom, the deep
// link, the detail panel, the action buttons with both kinds of reply, the
// credentials dialog, the proxy prefix and a phone screen.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import {
  KICAD_MOD, KICAD_SYM, PDF, chipPngs, fakeBin, fullFiles, launch, openPage, shot, sleep, startServer, symbolSvg, tempDir, writeChip,
} from './support.mjs';

let browser, server, lib, home, bin, png;

before(async () => {
  browser = await launch();
  png = await chipPngs(browser);
  lib = tempDir('lib');
  home = tempDir('home');
  writeChip(lib, 'TPS62840YBGR', {
    files: fullFiles(png, {
      '{M}-3d-iso-yup-lg.png': png.y,
      '{M}.snapmagic.kicad_sym': KICAD_SYM, '{M}-symbol.snapmagic.svg': symbolSvg('SNAP', '#1f6feb'),
    }),
    info: {
      manufacturer: 'TI', package: 'DSBGA-6', family: 'TPS628xx', summary: '1.8-6.5V 750mA 60nA IQ step-down converter',
      description: 'Step-down converter', step_source: 'mfr-direct', chosen_up_axis: 'y',
      datasheet_url: 'https://www.example.com/tps62840.pdf', fetched_at: '2026-05-01T10:00:00Z',
    },
    validation: { arbiter_status: 'golden' },
    stock: { mouser: { stock: 15000, unit_price: 1.23, lifecycle: 'Active' } },
  });
  writeChip(lib, 'INA219AIDR', { files: { '{M}.kicad_mod': KICAD_MOD, '{M}.pdf': PDF }, info: { package: 'SOIC-8' } });
  writeChip(lib, 'STM32G031K8T6', { files: {}, info: { package: 'LQFP-32' } });
  bin = fakeBin(path.join(home, 'bin'));
  server = await startServer({ lib, home, bin: bin.dir });
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

test('a heartbeat turns the bar live within two seconds; stale and terminal ones do not', async () => {
  const p = await openPage(browser, server.url + '/');
  const { page } = p;
  await page.locator('.grid .card').first().waitFor();
  assert.equal(await page.locator('#activity').isVisible(), false);
  const t0 = Date.now();
  await server.heartbeat('INA219AIDR', 'downloading STEP');
  await page.waitForSelector('#activity.live', { timeout: 2000 });
  assert.ok(Date.now() - t0 < 2000);
  assert.equal(await page.locator('#atext').textContent(), 'INA219AIDR — downloading STEP');
  assert.ok(await page.locator('.grid .card[data-mpn="INA219AIDR"]').evaluate((c) => c.classList.contains('active')));
  assert.equal(await page.locator('#focus .pill').textContent(), 'FETCHING');
  assert.equal(await page.locator('#focus .pill').getAttribute('data-tip'), 'downloading STEP');

  // The same heartbeat, 26 seconds old: the muted idle bar, no active card.
  await page.route('**/api/activity', async (route) => {
    const reply = await route.fetch();
    const body = await reply.json();
    body._age_seconds = 26;
    await route.fulfill({ response: reply, json: body });
  });
  await page.waitForSelector('#activity.idle', { timeout: 2500 });
  assert.equal(await page.locator('#atext').textContent(), 'INA219AIDR — idle · last: downloading STEP · 26s ago');
  assert.equal(await page.locator('.grid .card.active').count(), 0);
  for (const [age, text] of [[59, '59s ago'], [60, '1m ago'], [3599, '59m ago'], [7300, '2h ago']]) {
    await page.unroute('**/api/activity');
    await page.route('**/api/activity', async (route) => {
      const reply = await route.fetch();
      await route.fulfill({ response: reply, json: Object.assign(await reply.json(), { _age_seconds: age }) });
    });
    await page.waitForFunction((t) => document.querySelector('#atext').textContent.endsWith(t), text, { timeout: 2500 });
  }
  await page.unroute('**/api/activity');

  // A fresh but terminal stage is not live.
  await server.heartbeat('INA219AIDR', 'thumbnails ready');
  await page.waitForFunction(() => !document.querySelector('#activity').classList.contains('live'), null, { timeout: 2500 });
  assert.equal(await page.locator('.grid .card.active').count(), 0);
  p.assertClean();
  await p.close();
});

test('the deep link selects and zooms, not with zoom=false', async () => {
  for (const [query, zoomed] of [['?chip=TPS62840YBGR&source=snapmagic&zoom=1', true], ['?chip=TPS62840YBGR&zoom=false', false]]) {
    const p = await openPage(browser, server.url + '/' + query);
    const { page } = p;
    await page.waitForSelector('#panel.open');
    assert.equal(await page.locator('#ptitle').textContent(), 'TPS62840YBGR');
    await sleep(900);
    assert.equal(await page.locator('.zoom').count(), zoomed ? 1 : 0, query);
    if (zoomed) {
      const picks = JSON.parse(await page.evaluate(() => localStorage.getItem('kestrel_src_sel')));
      assert.deepEqual(picks, { 'TPS62840YBGR|symbol': 'snapmagic', 'TPS62840YBGR|footprint': 'snapmagic' });
      assert.match(await page.locator('.zoom [data-kindtile=symbol] img').getAttribute('src'), /symbol\.snapmagic/);
    }
    p.assertClean();
    await p.close();
  }
});

test('zoom follows its scale rule, shows the working line and closes on Escape', async () => {
  const p = await openPage(browser, server.url + '/');
  const { page } = p;
  const card = page.locator('.grid .card[data-mpn="TPS62840YBGR"]');
  await card.waitFor();
  await server.heartbeat('TPS62840YBGR', 'rendering thumbnails');
  await page.waitForSelector('#activity.live');
  await card.locator('[data-act=zoom]').click();
  await page.waitForSelector('.zoom .card.zoomed');
  await sleep(400);
  const measure = () => {
    const z = document.querySelector('.zoom .card.zoomed');
    const scale = Number(/scale\(([\d.]+)\)/.exec(z.style.transform)[1]);
    return { scale, cw: z.offsetWidth, ch: z.offsetHeight, W: innerWidth, H: innerHeight, rect: z.getBoundingClientRect().toJSON() };
  };
  const m = await page.evaluate(measure);
  const followsRule = (m) => {
    const expected = Math.min(0.58 * m.W / m.cw, 0.78 * m.H / m.ch, 1.9);
    assert.ok(Math.abs(m.scale - Math.min(expected, (m.W - 16) / m.cw, (m.H - 16) / m.ch)) < 0.01, JSON.stringify(m));
    assert.ok(m.rect.left >= 8 && m.rect.top >= 8 && m.rect.right <= m.W - 8 && m.rect.bottom <= m.H - 8, JSON.stringify(m.rect));
  };
  followsRule(m);
  // The card grows after opening (late thumbnails, the working line): the
  // zoom follows the rule for its new height.
  await page.evaluate(() => {
    const grow = document.createElement('div');
    grow.className = 'grow-probe';
    grow.style.height = '160px';
    document.querySelector('.zoom .card.zoomed .zextra').appendChild(grow);
  });
  // Re-laid out by the next frame; waited for, since frames come late on a loaded machine.
  await page.waitForFunction(() => {
    const z = document.querySelector('.zoom .card.zoomed');
    const scale = Number(/scale\(([\d.]+)\)/.exec(z.style.transform)[1]);
    return Math.abs(z.getBoundingClientRect().height - z.offsetHeight * scale) < 1 && z.offsetHeight * scale <= 0.78 * innerHeight + 1;
  }, null, { timeout: 2000 }).catch(() => {});
  const grown = await page.evaluate(measure);
  assert.ok(grown.ch > m.ch, JSON.stringify(grown));
  followsRule(grown);
  await page.evaluate(() => document.querySelector('.zoom .grow-probe').remove());
  await page.waitForFunction(() => document.querySelector('.zoom .statusline:not([hidden])'));
  assert.equal(await page.locator('.zoom .statusline').textContent(), '● working on — rendering thumbnails');
  assert.deepEqual(await page.locator('.zoom .zextra [data-act=send]').allTextContents(), ['KiCad', 'Fusion 360', 'Altium', 'OrCAD']);
  assert.deepEqual(await page.locator('.zoom .zextra [data-act=open]').allTextContents(), ['Symbol', 'Footprint', '.lbr', '3D', 'Brindle', 'Datasheet']);
  await shot(page, 'zoomed-card');
  await page.keyboard.press('Escape');
  await page.waitForSelector('.zoom', { state: 'detached', timeout: 1000 });

  // Auto-zoom: a new active chip zooms by itself, replacing the open zoom.
  await server.heartbeat('TPS62840YBGR', 'done');
  await page.waitForSelector('#activity:not(.live)', { state: 'attached' });  // the bar hides when the stage ends
  await page.check('#autozoom');
  await page.locator('.grid .card[data-mpn="STM32G031K8T6"]').dblclick({ position: { x: 60, y: 60 } });
  await page.waitForSelector('.zoom .card.zoomed[data-mpn="STM32G031K8T6"]');
  await server.heartbeat('INA219AIDR', 'importing');
  await page.waitForSelector('.zoom .card.zoomed[data-mpn="INA219AIDR"]', { timeout: 3000 });
  assert.equal(await page.locator('.zoom').count(), 1);
  await page.click('.zoom .backdrop', { position: { x: 5, y: 5 } });
  await page.waitForSelector('.zoom', { state: 'detached', timeout: 1000 });
  await server.heartbeat('INA219AIDR', 'done');
  p.assertClean();
  await p.close();
});

test('keyboard: Enter on a card opens its detail panel, with the tabs and fields in order', async () => {
  const p = await openPage(browser, server.url + '/');
  const { page } = p;
  await page.locator('.grid .card[data-mpn="TPS62840YBGR"]').focus();
  await page.keyboard.press('Enter');
  await page.waitForSelector('#panel.open');
  assert.equal(await page.locator('#psub').textContent(), 'TI · DSBGA-6 · TPS628xx');
  await page.waitForSelector('#pbody .btnrow [data-act=open]');
  assert.deepEqual(await page.locator('#pbody .btnrow [data-act=open]').allTextContents(), ['Symbol', 'Footprint', '.lbr', '3D', 'Brindle', 'Datasheet']);
  await shot(page, 'detail-panel');
  await page.click('.ptab[data-tab=details]');
  const dts = await page.locator('#pbody dt').allTextContents();
  assert.equal(dts.length, 21);
  assert.deepEqual(dts.slice(0, 5), ['manufacturer', 'package', 'family', 'description', 'step_source']);
  assert.equal(await page.locator('#pbody dd a').first().getAttribute('href'), 'https://www.example.com/tps62840.pdf');
  assert.equal(await page.locator('#pbody dt:text-is("verified_by") + dd').textContent(), '?');
  await shot(page, 'detail-panel-details');
  await page.click('.ptab[data-tab=files]');
  const href = await page.locator('#pbody ul.files a', { hasText: 'TPS62840YBGR.pdf' }).getAttribute('href');
  assert.equal(href, '/asset/TPS62840YBGR/TPS62840YBGR.pdf');
  assert.equal((await page.request.get(server.url + href)).status(), 200);
  // The tab survives choosing another chip.
  await page.locator('.grid .card[data-mpn="INA219AIDR"] .mpn').click();
  await page.waitForFunction(() => document.querySelector('#ptitle').textContent === 'INA219AIDR' && document.querySelector('#pbody ul.files'));
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('#panel').classList.contains('open'));
  p.assertClean();
  await p.close();
});

test('card buttons post their actions; Open in and Send to handle both replies', async () => {
  const p = await openPage(browser, server.url + '/', { allow: ['404 (Not Found)', 'Failed to load resource'] });
  const { page, context } = p;
  const card = page.locator('.grid .card[data-mpn="INA219AIDR"]');
  const tps = page.locator('.grid .card[data-mpn="TPS62840YBGR"]');
  await card.waitFor();
  // Validate and re-fetch: the server starts `kestrel`; the button rests 3 s, the selector resets.
  await card.locator('[data-act=validate]').click();
  assert.equal(await card.locator('[data-act=validate]').isDisabled(), true);
  await card.locator('select[data-act=refetch]').focus();
  await card.locator('select[data-act=refetch]').selectOption('mouser|kicad_sym');
  assert.equal(await card.locator('select[data-act=refetch]').inputValue(), '');
  await sleep(600);
  const argv = bin.calls().filter((c) => c.prog === 'kestrel').map((c) => c.argv);
  assert.ok(argv.includes('validate INA219AIDR'), JSON.stringify(argv));
  assert.ok(argv.includes('refetch INA219AIDR --format kicad_sym --source mouser'), JSON.stringify(argv));
  await sleep(2600);
  assert.equal(await card.locator('[data-act=validate]').isDisabled(), false);

  // Open: the chosen Y-up 3D tile answers a link, which the tab opened in the click follows.
  // (The link names the dashboard's usual port; the browser is answered here.)
  await context.route('**/thumb/TPS62840YBGR/chip3d-yup-lg', (route) => route.fulfill({ contentType: 'text/plain', body: 'viewer' }));
  const opened = context.waitForEvent('page');
  await tps.locator('.tile.axis.on').click();
  const viewer = await opened;
  await viewer.waitForURL(/\/thumb\/TPS62840YBGR\/chip3d-yup-lg$/, { timeout: 5000, waitUntil: 'commit' });
  await viewer.close();

  // Orientation: choosing the Z-up tile records it and redraws the card.
  await tps.locator('.tile.axis:not(.on)').click();
  await page.waitForFunction(() => document.querySelector('.grid .card[data-mpn="TPS62840YBGR"] .tile.axis.on .cap')?.textContent === 'Z-up');
  assert.equal(JSON.parse(fs.readFileSync(path.join(lib, 'TPS62840YBGR', 'info.json'))).chosen_up_axis, 'z');

  // Open: a missing symbol is refused, the blank tab closes and the reason shows.
  await card.locator('.mpn').click();
  const sym = page.locator('#pbody [data-act=open][data-kind=symbol]');
  await sym.waitFor();
  const blank = context.waitForEvent('page');
  await sym.click();
  const tab = await blank;
  assert.equal(await sym.textContent(), 'Opening…');
  // (The re-fetch's toast may still be up: the refusal is the one naming the viewer.)
  const refusal = page.locator('.toast', { hasText: 'symbol viewer' });
  await refusal.waitFor();
  assert.equal(await refusal.textContent(), '⚠ Couldn\'t open symbol viewer: no INA219AIDR.kicad_sym');
  await tab.waitForEvent('close', { timeout: 3000 }).catch(() => {});
  assert.ok(tab.isClosed());

  // Send: a chip without KiCad files is refused.
  await page.keyboard.press('Escape');
  await page.locator('.grid .card[data-mpn="STM32G031K8T6"] .mpn').click();
  await page.waitForFunction(() => document.querySelector('#ptitle').textContent === 'STM32G031K8T6');
  await page.click('#pbody [data-act=send][data-target=kicad]');
  await page.waitForSelector('#askmodal:not([hidden])');
  assert.equal(await page.locator('#asktext').textContent(), 'Send failed: no KiCad files for STM32G031K8T6');
  await page.click('#askyes');

  // Send: KiCad delivered through the bridge; Altium offers its download.
  await page.keyboard.press('Escape');
  await tps.locator('.mpn').click();
  await page.waitForFunction(() => document.querySelector('#ptitle').textContent === 'TPS62840YBGR');
  await page.click('#pbody [data-act=send][data-target=kicad]');
  await page.waitForFunction(() => document.querySelector('#pbody [data-target=kicad]').textContent === '✓ KiCad');
  assert.equal(await page.locator('#pbody [data-target=orcad]').isDisabled(), true);
  await page.waitForFunction(() => document.querySelector('#pbody [data-target=kicad]').textContent === 'KiCad', null, { timeout: 3500 });
  assert.equal(await page.locator('#pbody [data-target=orcad]').isDisabled(), false);
  assert.ok(bin.calls().some((c) => c.prog === 'velm-desktop' && c.argv.startsWith('kicad_install_library')));

  await page.click('#pbody [data-act=send][data-target=altium]');
  await page.waitForSelector('#delmodal:not([hidden])');
  assert.equal(await page.locator('#deltitle').textContent(), 'Send to Altium');
  assert.match(await page.locator('#delbody .hint').textContent(), /Import Wizard/);
  assert.equal(await page.locator('#delbody a[download]').getAttribute('href'), '/asset/TPS62840YBGR/TPS62840YBGR.lbr');
  await sleep(300);
  await shot(page, 'delivery-dialog');
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#delmodal').isHidden(), true);
  p.assertClean();
  await p.close();
});

test('the credentials dialog lists, saves, reveals and deletes through the real API', async () => {
  const p = await openPage(browser, server.url + '/', { allow: ['500 (Internal Server Error)'] });
  const { page } = p;
  await page.click('#credbtn');
  await page.waitForSelector('#credlist .msg:text("no credentials saved yet")');
  const form = page.locator('#credform');
  await form.locator('[name=host]').fill('*.mouser.com');
  await form.locator('[name=username]').fill('ada');
  await form.locator('button[type=submit]').click();
  assert.equal(await page.locator('#credstatus').textContent(), 'host, username, password all required');
  await form.locator('[name=password]').fill('s3cret!');
  await form.locator('button[type=submit]').click();
  await page.waitForSelector('#credstatus:text("credentials saved")');
  assert.equal(await form.locator('[name=password]').inputValue(), '');
  await page.waitForSelector('#credlist table');
  const pw = page.locator('#credlist .pw').first();
  assert.equal(await pw.textContent(), '••••••••');
  await sleep(300);
  await shot(page, 'credentials-dialog');
  await pw.click();
  assert.equal(await pw.textContent(), 's3cret!');
  await pw.click();
  assert.equal(await pw.textContent(), '••••••••');
  const stored = JSON.parse(fs.readFileSync(path.join(home, '.config', 'kestrel', 'credentials.json'), 'utf8'));
  assert.ok(JSON.stringify(stored).includes('*.mouser.com'));

  await page.click('#credlist [data-del="*.mouser.com"]');
  assert.equal(await page.locator('#asktext').textContent(), 'Delete credentials for *.mouser.com?');
  await page.click('#askyes');
  await page.waitForSelector('#credstatus:text("deleted")');
  await page.waitForSelector('#credlist .msg:text("no credentials saved yet")');
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#credmodal').isHidden(), true);

  // A vault that cannot be read says why.
  await page.route('**/api/credentials', (route) => route.fulfill({ status: 500, contentType: 'application/json', body: '{"error":"locked"}' }));
  await page.click('#credbtn');
  await page.waitForSelector('#credlist .msg.err');
  assert.equal(await page.locator('#credlist .msg.err').textContent(), 'credential vault unavailable: {"error":"locked"}');
  p.assertClean();
  await p.close();
});

test('the page works behind the /proxy/<port>/ prefix', async () => {
  const p = await openPage(browser, null);
  const { page } = p;
  const paths = [];
  page.on('request', (r) => paths.push(new URL(r.url()).pathname));
  await page.goto(`${server.url}/proxy/${server.port}/`);
  await page.locator('.grid .card').first().waitFor();
  await server.heartbeat('TPS62840YBGR', 'pulling');
  await page.waitForSelector('#activity.live');
  await page.waitForFunction(() => [...document.querySelectorAll('.grid img')].some((i) => i.complete && i.naturalWidth > 0));
  const prefix = `/proxy/${server.port}/`;
  assert.ok(paths.some((x) => x === `${prefix}api/activity`), paths.join(' '));
  assert.ok(paths.some((x) => x.startsWith(`${prefix}thumb/`)), paths.join(' '));
  assert.deepEqual(paths.filter((x) => !x.startsWith(prefix)), []);
  await server.heartbeat('TPS62840YBGR', 'done');
  p.assertClean();
  await p.close();
});

test('on a phone the page fits the screen and zoom fills its width', async () => {
  const p = await openPage(browser, server.url + '/', {
    context: { viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true, deviceScaleFactor: 2, colorScheme: 'dark' },
  });
  const { page } = p;
  await page.locator('.grid .card').first().waitFor();
  await page.evaluate(() => document.fonts.ready);
  await shot(page, 'phone');
  assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= 390), 'no sideways scrolling');
  await page.locator('.grid .card[data-mpn="TPS62840YBGR"] [data-act=zoom]').tap();
  await page.waitForSelector('.zoom .card.zoomed');
  await sleep(400);
  const m = await page.evaluate(() => {
    const z = document.querySelector('.zoom .card.zoomed');
    return { scale: Number(/scale\(([\d.]+)\)/.exec(z.style.transform)[1]), cw: z.offsetWidth, W: innerWidth };
  });
  assert.ok(Math.abs(m.scale - 0.96 * m.W / m.cw) < 0.01, JSON.stringify(m));
  assert.ok(await page.evaluate(() => document.querySelector('.zoom').classList.contains('scroll')));
  // The close button sits inside the card here, and hides none of its tools.
  const covered = await page.evaluate(() => {
    const x = document.querySelector('.zoom .zclose').getBoundingClientRect();
    return [...document.querySelectorAll('.zoom .card.zoomed .tools .tool')].filter((t) => getComputedStyle(t).display !== 'none')
      .map((t) => t.getBoundingClientRect()).filter((r) => r.left < x.right && x.left < r.right && r.top < x.bottom && x.top < r.bottom).length;
  });
  assert.equal(covered, 0, 'a card tool lies under the close button');
  await shot(page, 'phone-zoom');
  p.assertClean();
  await p.close();
});

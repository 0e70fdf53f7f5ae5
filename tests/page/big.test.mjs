// A library of several screens: every card exists at once, cards far down
// get their contents and images when the user reaches them, a change redraws
// only the chips it touched, and the agent's chip far down is zoomed whole.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import {
  KICAD_MOD, KICAD_SYM, badgeTexts, fakeBin, launch, openPage, startServer, symbolSvg, tempDir, writeChip,
} from './support.mjs';

const N = 90;
const MPNS = Array.from({ length: N }, (_, i) => `PART${String(i).padStart(3, '0')}`);
let browser, server, lib;

before(async () => {
  browser = await launch();
  lib = tempDir('big');
  const home = tempDir('big-home');
  for (const [i, mpn] of MPNS.entries()) {
    writeChip(lib, mpn, {
      files: { '{M}.kicad_sym': KICAD_SYM, '{M}-symbol.svg': symbolSvg(mpn) },
      info: { manufacturer: 'TI', package: 'SOIC-8', summary: `part number ${i}` },
      stock: { mouser: { stock: 1500, unit_price: 1, lifecycle: 'Active' } },
    });
  }
  server = await startServer({ lib, home, bin: fakeBin(path.join(home, 'bin')).dir });
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

test('a big library: every card at once, far cards drawn when reached, a change redraws only its chip', async () => {
  const p = await openPage(browser, server.url + '/');
  const { page } = p;
  await page.waitForFunction(() => document.getElementById('grid').getAttribute('aria-busy') === 'false');
  assert.deepEqual(await page.locator('.grid .card').evaluateAll((cs) => cs.map((c) => c.dataset.mpn)), MPNS);

  // The last card, reached by scrolling: its badges and its drawing.
  const LAST = MPNS[N - 1];
  await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
  await page.waitForFunction((m) => {
    const img = document.querySelector(`.grid .card[data-mpn="${m}"] [data-kindtile=symbol] img`);
    return img && img.complete && img.naturalWidth > 0;
  }, LAST);
  assert.deepEqual(await badgeTexts(page, LAST),
    ['STUB', 'not validated', '1.5k in stock', '$1.00', 'STEP ?', 'KiCad sym', 'Altium ?', 'Fusion ?', 'PDF ?', '3D: ?']);

  // A footprint lands for one chip: only its card is drawn again.
  await page.evaluate(() => { for (const c of document.querySelectorAll('.grid .card')) c.kept = true; });
  const CHANGED = MPNS[N - 2];
  fs.writeFileSync(path.join(lib, CHANGED, `${CHANGED}.kicad_mod`), KICAD_MOD);
  await page.waitForFunction((m) => !document.querySelector(`.grid .card[data-mpn="${m}"]`).kept, CHANGED, { timeout: 9000 });
  assert.ok((await badgeTexts(page, CHANGED)).includes('KiCad'));
  const notKept = await page.locator('.grid .card').evaluateAll((cs) => cs.filter((c) => !c.kept).map((c) => c.dataset.mpn));
  assert.deepEqual(notKept, [CHANGED]);

  // The agent's chip in the middle of the grid, not yet reached: with
  // auto-zoom on, it is zoomed whole, drawings included.
  const MID = MPNS[40];
  await page.check('#autozoom');
  await server.heartbeat(MID, 'importing');
  await page.waitForSelector(`.zoom .card.zoomed[data-mpn="${MID}"] .badges .badge`, { timeout: 4000 });
  assert.match(await page.locator('.zoom .card.zoomed [data-kindtile=symbol] img').getAttribute('src'), /\/thumb\/PART040\/symbol\?t=\d+$/);
  assert.ok(await page.locator(`.grid .card[data-mpn="${MID}"]`).evaluate((c) => c.classList.contains('active')));
  await server.heartbeat(MID, 'done');
  p.assertClean();
  await p.close();
});

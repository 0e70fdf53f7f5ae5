// Dashboard page benchmark (a measurement, not a test).
//
// Generates a library of CHIPS chips (default 10,000) written straight to
// disk, serves it with `kestrel serve` on a free port and, in headless
// Chromium, measures (median of RUNS runs):
//   library alone   fetch + parse of GET /api/library inside the page's origin;
//   first card      navigation start to the first card in the grid;
//   all cards       navigation start to the last card node existing;
//   jump            a jump to a point further down the grid, to the moment
//                   every card on screen has its contents;
//   refresh (304)   main-thread time of one refresh of an unchanged library;
//   refresh (200)   the same when the whole body is sent again (no entity tag):
//                   download, parse and change key, still no DOM work;
// and the bytes on the wire of one unchanged refresh with and without
// If-None-Match, plain and gzip. Screenshots of the grid (its top, and where
// the last jump landed) land in build/page-screenshots/. Goals: first card
// under 1.5x the library alone; an unchanged refresh under 1 KB.
//
// Usage: node bench/page_bench.mjs [path/to/kestrel]
//   KESTREL_BIN  the binary (default: build/kestrel)
//   CHIPS        chips to generate (default 10000)
//   RUNS         runs per figure (default 5)
// Needs `npm ci` (playwright-core) and /usr/bin/chromium.

import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  KICAD_MOD, KICAD_SYM, SHOTS, footprintSvg, launch, sleep, startServer, symbolSvg, writeChip,
} from '../tests/page/support.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
if (process.argv[2]) process.env.KESTREL_BIN = path.resolve(process.argv[2]);
const CHIPS = Number(process.env.CHIPS || 10000);
const RUNS = Number(process.env.RUNS || 5);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x) => `${x.toFixed(1)} ms`;

function generate(lib) {
  const sym = symbolSvg('U1'), fp = footprintSvg();
  const vendors = ['TI', 'ST', 'NXP', 'ADI', 'Microchip', 'Nordic', 'Renesas'];
  for (let i = 0; i < CHIPS; i++) {
    const mpn = `BENCH${String(i).padStart(5, '0')}-${vendors[i % vendors.length].toUpperCase()}`;
    writeChip(lib, mpn, {
      files: { '{M}.kicad_sym': KICAD_SYM, '{M}.kicad_mod': KICAD_MOD, '{M}-symbol.svg': sym, '{M}-footprint.svg': fp },
      info: { manufacturer: vendors[i % vendors.length], package: ['SOIC-8', 'QFN-32', 'LQFP-64'][i % 3], summary: `Benchmark part number ${i}`, step_source: i % 2 ? 'mfr-direct' : 'mouser-fallback' },
      stock: { mouser: { stock: (i * 37) % 20000, unit_price: 0.5 + (i % 100) / 10, lifecycle: i % 50 ? 'Active' : 'Obsolete' } },
      provenance: { [`${mpn}.kicad_sym`]: { discovery_source: 'snapmagic', content_origin: 'snapmagic' } },
      validation: i % 3 ? { arbiter_status: 'golden' } : undefined,
    });
  }
}

// The bytes of one raw GET /api/library reply, headers included.
function rawBytes(port, headers) {
  return new Promise((resolve, reject) => {
    const s = net.connect(port, '127.0.0.1');
    let n = 0, head = '';
    s.on('connect', () => {
      s.write(`GET /api/library HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nConnection: close\r\n${headers.map((h) => h + '\r\n').join('')}\r\n`);
    });
    s.on('data', (d) => { n += d.length; if (head.length < 2000) head += d.toString('latin1', 0, Math.min(d.length, 2000)); });
    s.on('end', () => resolve({ bytes: n, head }));
    s.on('error', reject);
  });
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrel-page-bench-'));
const lib = path.join(work, 'library');
const home = path.join(work, 'home');
fs.mkdirSync(home, { recursive: true });
console.log(`generating ${CHIPS} chips in ${lib} ...`);
generate(lib);
const server = await startServer({ lib, home, bin: path.join(work, 'bin') });
const browser = await launch();
try {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  const page = await context.newPage();

  // Library alone, from the page's own origin.
  await page.goto(`${server.url}/api/projects`);
  const alone = [];
  for (let i = 0; i < RUNS; i++) {
    alone.push(await page.evaluate(async () => {
      const t = performance.now();
      const j = await (await fetch('/api/library', { cache: 'no-store' })).json();
      if (!j.chips.length) throw new Error('empty');
      return performance.now() - t;
    }));
  }

  const a0 = median(alone);

  // First card and all cards, from navigation start.
  await context.addInitScript(() => {
    window.__bench = {};
    new MutationObserver(() => {
      const g = document.getElementById('grid');
      if (!g) return;
      if (!window.__bench.first && g.querySelector('.card')) window.__bench.first = performance.now();
      if (window.__bench.first && !window.__bench.all && g.getAttribute('aria-busy') === 'false') {
        window.__bench.all = performance.now();
        window.__bench.cards = g.querySelectorAll('.card').length;
      }
    }).observe(document, { childList: true, subtree: true, attributes: true, attributeFilter: ['aria-busy'] });
  });
  const first = [], all = [];
  let cards = 0;
  for (let i = 0; i < RUNS; i++) {
    // Leave the previous page and let the server finish its last scan first:
    // it answers one request at a time.
    await page.goto('about:blank');
    await sleep(1.5 * a0);
    await page.goto(`${server.url}/`);
    await page.waitForFunction(() => window.__bench.all, null, { timeout: 900000 });
    const b = await page.evaluate(() => window.__bench);
    first.push(b.first); all.push(b.all); cards = b.cards;
  }

  // A jump down the grid: cards far from the screen are written when their
  // section comes near it, so this is the wait a user sees after a jump.
  const jump = [];
  for (let i = 0; i < RUNS; i++) {
    jump.push(await page.evaluate(async (frac) => {
      const t = performance.now();
      window.scrollTo(0, document.documentElement.scrollHeight * frac);
      const onScreenDone = () => [...document.querySelectorAll('#grid .sec')].every((s) => {
        const r = s.getBoundingClientRect();
        return r.bottom < 0 || r.top > innerHeight || !s.querySelector('.card.shell');
      });
      await new Promise((resolve) => {
        const tick = () => (onScreenDone() ? resolve() : requestAnimationFrame(tick));
        requestAnimationFrame(tick);
      });
      return performance.now() - t;
    }, 0.2 + 0.6 * i / Math.max(1, RUNS - 1)));
  }
  // How the grid looks where the last jump landed, across section edges.
  await sleep(800);
  fs.mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: path.join(SHOTS, `library-${CHIPS}-scrolled.png`) });

  // Main-thread time of one refresh, from the browser's own task accounting,
  // in a page whose timers are stopped so that nothing else runs meanwhile:
  // its cards are drawn and its visible images loaded before measuring.
  const quiet = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  await quiet.addInitScript(() => { window.setInterval = () => 0; });
  const qpage = await quiet.newPage();
  await qpage.goto(`${server.url}/`);
  await qpage.waitForFunction(() => document.getElementById('grid').getAttribute('aria-busy') === 'false', null, { timeout: 300000 });
  await sleep(3000);
  const cdp = await quiet.newCDPSession(qpage);
  await cdp.send('Performance.enable');
  const taskTime = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'TaskDuration').value * 1000;
  const refreshCost = async (withTag) => {
    const xs = [];
    for (let i = 0; i < RUNS; i++) {
      const t0 = await taskTime();
      await qpage.evaluate(async (tag) => {
        const s = window.kestrelPage.state;
        const saved = s.etag;
        if (!tag) s.etag = '';
        await window.kestrelPage.refresh(false);
        if (!tag) s.etag = saved;
      }, withTag);
      xs.push((await taskTime()) - t0);
    }
    return median(xs);
  };
  const r304 = await refreshCost(true);
  const r200 = await refreshCost(false);
  await quiet.close();

  // A look at the big library, in the dark scheme (under the build folder).
  await page.emulateMedia({ colorScheme: 'dark' });
  await page.evaluate(() => window.scrollTo(0, 0));
  await sleep(500);
  fs.mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: path.join(SHOTS, `library-${CHIPS}.png`) });

  const plain = await rawBytes(server.port, []);
  const gz = await rawBytes(server.port, ['Accept-Encoding: gzip']);
  const etag = /ETag: (.*)\r\n/i.exec(plain.head)[1];
  const cond = await rawBytes(server.port, ['Accept-Encoding: gzip', `If-None-Match: ${etag}`]);

  const a = a0, f = median(first);
  console.log(`chips                      ${CHIPS} (${cards} card nodes rendered)`);
  console.log(`library alone (fetch+parse) ${ms(a)}`);
  console.log(`first card                 ${ms(f)}  (${(f / a).toFixed(2)}x library alone; goal < 1.5x)`);
  console.log(`all card nodes             ${ms(median(all))}`);
  console.log(`jump down, screen drawn    ${ms(median(jump))}`);
  console.log(`refresh, unchanged (304)   ${ms(r304)} main-thread`);
  console.log(`refresh, same key (200)    ${ms(r200)} main-thread (no entity tag: download, parse, key)`);
  console.log(`bytes, no If-None-Match    ${plain.bytes} plain, ${gz.bytes} gzip`);
  console.log(`bytes, If-None-Match       ${cond.bytes} (goal < 1024)`);
} finally {
  await browser.close();
  await server.stop();
  fs.rmSync(work, { recursive: true, force: true });
}

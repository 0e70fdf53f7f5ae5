// Shared pieces of the dashboard page tests: a library written straight to
// disk, fake outside programs, a real `kestrel serve` on a free port and a
// headless Chromium whose page errors and console errors fail the test.

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '..', '..');
export const KESTREL = process.env.KESTREL_BIN || path.join(repoRoot, 'build', 'kestrel');
export const SHOTS = process.env.PAGE_SHOT_DIR || path.join(repoRoot, 'build', 'page-screenshots');

export const CHROMIUM_ARGS = ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

export function launch() {
  return chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS });
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function tempDir(name) {
  return fs.mkdtempSync(path.join(os.tmpdir(), `kestrel-page-${name}-`));
}

// ---- drawings -------------------------------------------------------------

export function symbolSvg(label, color = '#b3261e') {
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 200 150">
<rect x="60" y="25" width="80" height="100" fill="#fffbe6" stroke="${color}" stroke-width="2.5"/>
${[0, 1, 2, 3].map((i) => `<line x1="30" y1="${42 + i * 22}" x2="60" y2="${42 + i * 22}" stroke="${color}" stroke-width="2"/><line x1="140" y1="${42 + i * 22}" x2="170" y2="${42 + i * 22}" stroke="${color}" stroke-width="2"/><text x="65" y="${46 + i * 22}" font-size="9" font-family="sans-serif" fill="#333">P${i + 1}</text><text x="115" y="${46 + i * 22}" font-size="9" font-family="sans-serif" fill="#333">P${8 - i}</text>`).join('\n')}
<text x="100" y="18" font-size="11" text-anchor="middle" font-family="sans-serif" fill="#333">${label}</text>
</svg>`;
}

export function footprintSvg(pads = 8) {
  const half = pads / 2;
  const rows = [];
  for (let i = 0; i < half; i++) {
    rows.push(`<rect x="40" y="${30 + i * 24}" width="36" height="14" rx="2" fill="#c8a13a"/>`);
    rows.push(`<rect x="124" y="${30 + i * 24}" width="36" height="14" rx="2" fill="#c8a13a"/>`);
  }
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 200 ${50 + half * 24}">
<rect x="70" y="20" width="60" height="${half * 24 + 10}" fill="none" stroke="#5a6a70" stroke-width="1.5" stroke-dasharray="4 3"/>
${rows.join('\n')}<circle cx="36" cy="26" r="3" fill="#5a6a70"/></svg>`;
}

// An isometric package, drawn by the browser into a PNG, for the 3D tiles.
export async function chipPngs(browser) {
  const page = await browser.newPage({ viewport: { width: 240, height: 240 } });
  const out = {};
  for (const [name, tilt, body] of [['z', 0, '#2b2f33'], ['y', 1, '#3a3f45'], ['other', 2, '#4a3f35']]) {
    await page.setContent(`<html><body style="margin:0;background:transparent">
<svg width="240" height="240" viewBox="0 0 240 240" xmlns="http://www.w3.org/2000/svg">
<g transform="translate(120 ${124 - tilt * 6}) rotate(${tilt * 8}) scale(1.22)">
${[-3, -1, 1, 3].map((i) => `<path d="M${-70 + i * 4} ${i * 9 - 6} l-18 9 l0 10 l6 -3 l0 -6 l12 -6z" fill="#c9cdd2"/><path d="M${70 + i * 4} ${i * 9 - 6} l18 -9 l0 10 l-6 3 l0 -6 l-12 6z" fill="#aeb3b8"/>`).join('')}
<path d="M0 -60 L90 -15 L0 30 L-90 -15 Z" fill="${body}"/>
<path d="M-90 -15 L0 30 L0 52 L-90 7 Z" fill="#1d2023"/>
<path d="M90 -15 L0 30 L0 52 L90 7 Z" fill="#15181a"/>
<ellipse cx="-40" cy="-18" rx="7" ry="3.5" fill="#555b61"/>
<text x="0" y="-12" font-size="13" font-family="monospace" fill="#9aa3ab" text-anchor="middle" transform="skewX(-20)">IC</text>
</g></svg></body></html>`);
    out[name] = await page.screenshot({ omitBackground: true, type: 'png' });
  }
  await page.close();
  return out;
}

// ---- library ---------------------------------------------------------------

// Writes one chip folder. `files` maps a file name (with {M} for the MPN) to
// its content; `info`, `stock`, `validation`, `provenance` and `thumbErrors`
// are written as the JSON files the inventory reads.
export function writeChip(lib, mpn, spec = {}) {
  const dir = path.join(lib, mpn);
  fs.mkdirSync(dir, { recursive: true });
  const put = (name, content) => fs.writeFileSync(path.join(dir, name.replaceAll('{M}', mpn)), content);
  for (const [name, content] of Object.entries(spec.files || {})) put(name, content);
  if (spec.info) put('info.json', JSON.stringify(spec.info, null, 2));
  if (spec.stock) put('stock.json', JSON.stringify(spec.stock));
  if (spec.validation) put('{M}-validation-status.json', JSON.stringify(spec.validation));
  if (spec.provenance) put('{M}-file-provenance.json', JSON.stringify(spec.provenance));
  if (spec.thumbErrors) put('.thumb-errors.json', JSON.stringify(spec.thumbErrors));
  return dir;
}

export const KICAD_SYM = '(kicad_symbol_lib (version 20211014) (generator kestrel-test))\n';
export const KICAD_MOD = '(footprint "X" (version 20221018) (generator kestrel-test))\n';
export const STEP = 'ISO-10303-21;\nHEADER;\nENDSEC;\nEND-ISO-10303-21;\n';
export const PDF = '%PDF-1.4\n%test\n';

// The files of a chip with every core file and its previews.
export function fullFiles(png, extra = {}) {
  return Object.assign({
    '{M}.step': STEP, '{M}.kicad_sym': KICAD_SYM, '{M}.kicad_mod': KICAD_MOD, '{M}.pdf': PDF,
    '{M}.SchLib': 'schlib', '{M}.PcbLib': 'pcblib', '{M}.lbr': '<?xml version="1.0"?><eagle/>',
    '{M}-symbol.svg': symbolSvg('U1'), '{M}-footprint.svg': footprintSvg(),
    '{M}-3d-iso.png': png.z, '{M}-3d-iso-yup.png': png.y,
    '{M}-3d-iso-xup.png': png.other, '{M}-3d-iso-xdown.png': png.other, '{M}-3d-iso-ydown.png': png.other, '{M}-3d-iso-zdown.png': png.other,
  }, extra);
}

// ---- fake outside programs -------------------------------------------------

// A folder of scripts standing in for the programs the server starts. Every
// call is appended to calls.log as a line "<program>\t<arguments>".
export function fakeBin(dir, extra = {}) {
  fs.mkdirSync(dir, { recursive: true });
  const log = path.join(dir, 'calls.log');
  const script = (body) => `#!/bin/sh
printf '%s\\t%s\\n' "$(basename "$0")" "$*" >> '${log}'
${body}
`;
  const progs = Object.assign({
    kestrel: 'exit 0',
    'velm-desktop': 'echo \'{"ok":true,"bridgeConnected":true}\'',
    'velm-vscode': 'exit 0',
    // generate ... --output <file>: write the library the route asked for
    'velm-lbr': 'out=""; while [ $# -gt 0 ]; do [ "$1" = "--output" ] && out="$2"; shift; done; [ -n "$out" ] && echo "<eagle/>" > "$out"; exit 0',
    'velm-brindle': 'exit 0',
    // the viewers' port probes and uploads: every viewer answers at once
    curl: 'exit 0',
  }, extra);
  for (const [name, body] of Object.entries(progs)) {
    fs.writeFileSync(path.join(dir, name), script(body), { mode: 0o755 });
  }
  return {
    dir,
    calls() {
      if (!fs.existsSync(log)) return [];
      return fs.readFileSync(log, 'utf8').split('\n').filter(Boolean).map((l) => {
        const tab = l.indexOf('\t');
        return { prog: l.slice(0, tab), argv: l.slice(tab + 1) };
      });
    },
  };
}

// ---- server ------------------------------------------------------------------

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.unref();
    s.on('error', reject);
    s.listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); });
  });
}

async function waitForPort(port, proc, ms = 15000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (proc.exitCode !== null) throw new Error(`kestrel serve exited with ${proc.exitCode}`);
    const ok = await new Promise((resolve) => {
      const c = net.connect(port, '127.0.0.1', () => { c.end(); resolve(true); });
      c.on('error', () => resolve(false));
    });
    if (ok) return;
    await sleep(50);
  }
  throw new Error('kestrel serve did not listen');
}

// `kestrel serve` on a free port over `lib`, with a private HOME and the fake
// programs first on PATH.
export async function startServer({ lib, home, bin }) {
  const port = await freePort();
  const env = Object.assign({}, process.env, {
    KESTREL_LIB: lib, HOME: home, TMPDIR: home,
    PATH: `${bin}:${process.env.PATH}`,
  });
  for (const v of ['VELM_PROXY_HOST', 'VELM_CONTAINER_SLUG', 'VSCODE_PROXY_URI']) delete env[v];
  const proc = spawn(KESTREL, ['serve', '--port', String(port)], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  proc.stderr.on('data', (d) => { stderr += d; });
  await waitForPort(port, proc);
  const url = `http://127.0.0.1:${port}`;
  return {
    port, url, proc,
    async post(p, body) {
      const r = await fetch(url + p, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
      return r.json();
    },
    async heartbeat(mpn, stage) { return this.post('/api/activity', { mpn, stage, ts: Math.floor(Date.now() / 1000) }); },
    async stop() {
      if (proc.exitCode === null) {
        proc.kill('SIGKILL');
        await new Promise((r) => proc.once('exit', r));
      }
      return stderr;
    },
  };
}

// ---- pages ------------------------------------------------------------------

// A page whose uncaught errors and console errors are collected; call
// `assertClean()` at the end of a test. `allow` lists console error texts that
// a test provokes on purpose (a refused request shows as a console error).
export async function openPage(browser, url, options = {}) {
  const context = await browser.newContext(Object.assign({ viewport: { width: 1360, height: 900 } }, options.context || {}));
  if (options.init) await context.addInitScript(options.init.fn, options.init.arg);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(`pageerror: ${e.message}`));
  page.on('console', (m) => {
    if (m.type() !== 'error') return;
    const text = m.text();
    if ((options.allow || []).some((a) => text.includes(a))) return;
    errors.push(`console: ${text}`);
  });
  if (url) await page.goto(url);
  return {
    page, context, errors,
    assertClean() {
      if (errors.length) throw new Error(`page reported errors:\n${errors.join('\n')}`);
    },
    async close() { await context.close(); },
  };
}

export async function shot(page, name, options = {}) {
  fs.mkdirSync(SHOTS, { recursive: true });
  await page.screenshot(Object.assign({ path: path.join(SHOTS, `${name}.png`) }, options));
}

// Badge texts of a card, in order.
export function badgeTexts(page, mpn) {
  return page.locator(`.grid .card[data-mpn="${mpn}"] .badges .badge`).allTextContents();
}

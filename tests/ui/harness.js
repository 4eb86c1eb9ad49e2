// Shared pieces of the browser tests: the loopback host, the browser, a
// page with the window's script interface injected, fixtures made with real
// tools, and the artifacts folder for screenshots.
'use strict';

const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const zlib = require('node:zlib');
const { chromium } = require('playwright-core');

const ROOT = path.resolve(__dirname, '..', '..');
const BUILD = path.resolve(ROOT, process.env.HZ_BUILD_DIR || 'build');
const HOST = process.env.HZ_UI_HOST || path.join(BUILD, 'tests', 'ui', 'hz-ui-host');
// The page as the build serves it (cmake/HzPage.cmake: app.js joined from
// the sections in ui/app/). It is brought up to date once per run, so the
// tests load the sections as they are now.
const PAGE_DIR = path.join(BUILD, 'page');
let pageMade = false;
const SCRIPT_API = path.join(ROOT, 'app', 'shell', 'script_api.js');
const ARTIFACTS = process.env.HZ_UI_ARTIFACTS || path.join(BUILD, 'ui-artifacts');
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';

// Where the host looks for updates unless a test serves them: a loopback
// port nothing listens on, so a check fails at once and never leaves the
// machine.
const NO_UPDATE_HOST = '127.0.0.1:9';

// Starts the host on a free loopback port, with env added to the test's
// environment; resolves with its address and a stop function.
function startHost(env = {}) {
  if (!pageMade) {
    execFileSync('cmake', ['--build', BUILD, '--target', 'hz_page'], { stdio: ['ignore', 'ignore', 'inherit'] });
    pageMade = true;
  }
  return new Promise((resolve, reject) => {
    const child = spawn(HOST, [PAGE_DIR], {
      stdio: ['pipe', 'pipe', 'inherit'],
      env: { ...process.env, HZ_UPDATE_HOST: NO_UPDATE_HOST, ...env },
    });
    child.on('error', reject);
    child.on('exit', (code) => reject(new Error(`hz-ui-host ended early (${code})`)));
    const lines = readline.createInterface({ input: child.stdout });
    lines.once('line', (line) => {
      const m = /^port (\d+)$/.exec(line);
      if (!m) return reject(new Error('unexpected host output: ' + line));
      const base = `http://127.0.0.1:${m[1]}`;
      const stop = () => new Promise((done) => {
        child.removeAllListeners('exit');
        child.once('exit', () => done());
        child.stdin.end();
      });
      resolve({ base, stop, post: (p, body) => post(base + p, body), get: (p) => getJson(base + p) });
    });
  });
}

async function post(url, body) {
  const res = await fetch(url, { method: 'POST', body: JSON.stringify(body === undefined ? null : body) });
  return res.json();
}

async function getJson(url) {
  const res = await fetch(url);
  return res.json();
}

function launchBrowser() {
  return chromium.launch({ executablePath: CHROMIUM, args: ['--no-sandbox', '--autoplay-policy=no-user-gesture-required'] });
}

// A page of the page under test, ready (start-up done). Page errors and
// script dialogs are collected on the returned object. options.beforeGoto
// (page) runs once the window's script interface is injected and before
// the page loads (init scripts, the clock).
async function openPage(browser, host, options = {}) {
  const context = await browser.newContext({
    viewport: options.viewport || { width: 1100, height: 720 },
    colorScheme: options.colorScheme || 'light',
    hasTouch: !!options.hasTouch,
  });
  const page = await context.newPage();
  const errors = [];
  const alerts = [];
  page.on('pageerror', (e) => errors.push(e));
  page.on('dialog', (d) => {
    alerts.push(d.message());
    d.dismiss().catch(() => {});
  });
  await page.addInitScript({ path: SCRIPT_API });
  if (options.beforeGoto) await options.beforeGoto(page);
  await page.goto(host.base + '/');
  await page.waitForFunction(() => document.body.dataset.os === 'linux');
  return { page, context, errors, alerts };
}

// Registers the hooks of one test file: fixtures made in a temp folder
// (fixtures(dir)), one host and one browser for the file, and a page that
// is either shared by the file's tests or fresh for each (perTest); onPage(s)
// runs for each page opened, then setup(s) once. hostEnv(s) gives the
// host's extra environment, after the fixtures are made; pageOptions are
// the openPage options of the pages opened without others. Each page must
// end without page errors and without script dialogs. (The file registers
// no hooks of its own: node runs a file's top-level hooks in no promised
// order.)
function useSession({ prefix = 'hz-ui-', fixtures, perTest = false, onPage, setup, hostEnv, pageOptions } = {}) {
  const { before, after, beforeEach, afterEach } = require('node:test');
  const assert = require('node:assert/strict');
  const s = { dir: null, host: null, browser: null, tab: null, page: null };
  const open = async (options = pageOptions) => {
    s.tab = await openPage(s.browser, s.host, options);
    s.page = s.tab.page;
    if (onPage) await onPage(s);
  };
  const close = async () => {
    const { errors, alerts, context } = s.tab;
    s.tab = null;
    await context.close();
    assert.deepEqual(errors.map(String), []);
    assert.deepEqual(alerts, []);
  };
  // A new page with other options (palette, window size) for this test.
  s.reopen = async (options) => {
    await close();
    await open(options);
  };
  before(async () => {
    s.dir = tempDir(prefix);
    if (fixtures) await fixtures(s.dir);
    s.host = await startHost(hostEnv ? hostEnv(s) : {});
    s.browser = await launchBrowser();
    if (!perTest) await open();
    if (setup) await setup(s);
  });
  if (perTest) {
    beforeEach(async () => {
      await s.host.post('/test/reset');
      await open();
    });
    afterEach(close);
  }
  after(async () => {
    try {
      if (s.tab) await close();
    } finally {
      await s.browser?.close();
      await s.host?.stop();
      fs.rmSync(s.dir, { recursive: true, force: true });
    }
  });
  return s;
}

// Opens an archive through the open button and the scripted native dialog.
async function openThroughButton(page, host, archive) {
  await host.post('/test/dialog-answers', [archive]);
  await page.click('#openBtn');
}

async function waitArchiveShown(page, name) {
  await page.waitForFunction((n) => !document.getElementById('archive').classList.contains('hidden') &&
    document.getElementById('arcName').textContent === n, name);
}

function tempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

function run(cmd, args, cwd) {
  execFileSync(cmd, args, { cwd, stdio: ['ignore', 'ignore', 'inherit'] });
}

// Writes files given as {relative path: Buffer | string} under dir.
function writeTree(dir, files) {
  for (const [rel, content] of Object.entries(files)) {
    const p = path.join(dir, rel);
    fs.mkdirSync(path.dirname(p), { recursive: true });
    fs.writeFileSync(p, content);
  }
}

// A small real PNG of w by h pixels in one colour.
function pngBytes(w, h, rgb = [240, 120, 15]) {
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const td = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(zlib.crc32(td) >>> 0);
    return Buffer.concat([len, td, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr[8] = 8;  // bit depth
  ihdr[9] = 2;  // truecolour
  const row = Buffer.alloc(1 + w * 3);
  for (let x = 0; x < w; x++) row.set(rgb, 1 + x * 3);
  const raw = Buffer.concat(Array.from({ length: h }, () => row));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// One second of a 440 Hz tone as 8 kHz 16-bit mono WAV.
function wavBytes() {
  const rate = 8000;
  const samples = rate;
  const data = Buffer.alloc(samples * 2);
  for (let i = 0; i < samples; i++) data.writeInt16LE(Math.round(8000 * Math.sin((2 * Math.PI * 440 * i) / rate)), i * 2);
  const h = Buffer.alloc(44);
  h.write('RIFF', 0);
  h.writeUInt32LE(36 + data.length, 4);
  h.write('WAVEfmt ', 8);
  h.writeUInt32LE(16, 16);
  h.writeUInt16LE(1, 20);
  h.writeUInt16LE(1, 22);
  h.writeUInt32LE(rate, 24);
  h.writeUInt32LE(rate * 2, 28);
  h.writeUInt16LE(2, 32);
  h.writeUInt16LE(16, 34);
  h.write('data', 36);
  h.writeUInt32LE(data.length, 40);
  return Buffer.concat([h, data]);
}

// A short real WebM video (VP8), recorded by the browser from a canvas:
// 12 frames of a moving square, then the recorder is stopped.
async function webmBytes(page) {
  const bytes = await page.evaluate(async () => {
    const canvas = document.createElement('canvas');
    canvas.width = 96;
    canvas.height = 64;
    const g = canvas.getContext('2d');
    const rec = new MediaRecorder(canvas.captureStream(30), { mimeType: 'video/webm;codecs=vp8' });
    const parts = [];
    rec.ondataavailable = (e) => parts.push(e.data);
    const stopped = new Promise((r) => { rec.onstop = r; });
    rec.start();
    for (let i = 0; i < 12; i++) {
      g.fillStyle = '#f6f5f3';
      g.fillRect(0, 0, 96, 64);
      g.fillStyle = '#f0780f';
      g.fillRect(i * 6, 16, 32, 32);
      await new Promise((r) => requestAnimationFrame(r));
    }
    rec.stop();
    await stopped;
    return Array.from(new Uint8Array(await new Blob(parts).arrayBuffer()));
  });
  return Buffer.from(bytes);
}

// A one-page PDF with a line of text, with a correct cross-reference table.
function pdfBytes() {
  const objs = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>',
    null,
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
  ];
  const stream = 'BT /F1 24 Tf 40 100 Td (Hello PDF) Tj ET';
  objs[3] = `<< /Length ${stream.length} >>\nstream\n${stream}\nendstream`;
  let out = '%PDF-1.4\n';
  const offsets = [];
  objs.forEach((o, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${o}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objs.length + 1}\n0000000000 65535 f \n`;
  for (const off of offsets) out += String(off).padStart(10, '0') + ' 00000 n \n';
  out += `trailer\n<< /Size ${objs.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, 'latin1');
}

// Polls fn (sync or async) until it gives a truthy value, which it returns.
async function waitFor(fn, everyMs = 50) {
  for (;;) {
    const v = await fn();
    if (v) return v;
    await new Promise((r) => setTimeout(r, everyMs));
  }
}

// Keeps every toast the page shows in window.__toasts (its text and its
// buttons' labels), and keeps each one up until the test clicks it or the
// next one replaces it: the observer runs right after toast() has set its
// hide timer, so a loaded machine cannot hide a toast before the test looks.
async function watchToasts(page) {
  await page.evaluate(() => {
    window.__toasts = [];
    new MutationObserver(() => {
      const msg = document.getElementById('toastMsg').textContent;
      const buttons = Array.from(document.querySelectorAll('#toastActions button'), (b) => b.textContent);
      window.__toasts.push({ msg, buttons });
      clearTimeout(frameState.toastTimer);
    }).observe(document.getElementById('toastMsg'), { childList: true, characterData: true, subtree: true });
  });
}

// Waits for a toast whose text matches re (a RegExp or an exact text) and
// gives it as {msg, buttons}.
async function waitToast(page, re) {
  const src = re instanceof RegExp ? [re.source, re.flags] : null;
  const handle = await page.waitForFunction(([text, rx]) => {
    const match = (m) => (rx ? new RegExp(rx[0], rx[1]).test(m) : m === text);
    return (window.__toasts || []).find((t) => match(t.msg));
  }, [src ? null : re, src], { timeout: 120000 });
  return handle.jsonValue();
}

// Clicks a button of the toast on screen by its label.
async function clickToast(page, label) {
  await page.click(`#toastActions button:text-is("${label}")`);
}

// Waits for the dialog with the given title; gives its body's text and its
// buttons' labels.
async function waitDialog(page, title) {
  await page.waitForFunction((t) => !document.getElementById('dlgModal').classList.contains('hidden') &&
    document.getElementById('dlgTitle').textContent === t, title, { timeout: 120000 });
  return page.evaluate(() => ({
    body: document.getElementById('dlgBody').textContent,
    buttons: Array.from(document.querySelectorAll('#dlgFoot button'), (b) => b.textContent),
  }));
}

async function clickDialog(page, label) {
  await page.click(`#dlgFoot button:text-is("${label}")`);
}

// The shell calls the page made (dialogs, opener, event registrations).
async function shellCalls(host, cmd) {
  const calls = await host.get('/test/calls');
  return cmd ? calls.filter((c) => c.cmd === cmd) : calls;
}

// Waits until the page listens for the shell event `name`, so that an event
// delivered next is not lost.
async function waitListening(host, name) {
  await waitFor(async () => (await shellCalls(host, 'shell.event.listen')).some((c) => c.args.event === name));
}

// Records the back-end commands the page sends: [name, args] pairs.
function recordCommands(page, into) {
  page.on('request', (r) => {
    const m = /\/ipc\/([\w.]+)$/.exec(r.url());
    if (m) into.push([m[1], JSON.parse(r.postData() || 'null')]);
  });
}

// A session with a fresh page per test whose commands are recorded (s.sent
// as [name, args] pairs, s.sentOf(name) for the arguments of one command)
// and whose toasts are kept (watchToasts); onPage(s) runs after that.
function useRecordingSession({ prefix, fixtures, onPage }) {
  const sent = [];
  const s = useSession({
    prefix,
    perTest: true,
    fixtures,
    onPage: async (session) => {
      sent.length = 0;
      recordCommands(session.page, sent);
      await watchToasts(session.page);
      if (onPage) await onPage(session);
    },
  });
  s.sent = sent;
  s.sentOf = (cmd) => sent.filter(([c]) => c === cmd).map(([, args]) => args);
  return s;
}

function artifact(name) {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  return path.join(ARTIFACTS, name);
}

// The texts of the listed rows' name cells, in order.
function rowNames(page) {
  return page.$$eval('#rows tr td:first-child .txt', (cells) => cells.map((c) => c.textContent));
}

module.exports = {
  ROOT, BUILD, PAGE_DIR, useSession, startHost, launchBrowser, openPage, openThroughButton, waitArchiveShown, tempDir, run, writeTree,
  pngBytes, wavBytes, webmBytes, pdfBytes, artifact, rowNames, waitFor, watchToasts, waitToast, clickToast, waitDialog,
  clickDialog, shellCalls, waitListening, recordCommands, useRecordingSession,
};

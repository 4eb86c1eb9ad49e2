// The update menu and the installer flow against the real update commands:
// the host looks for updates on a loopback HTTPS server started here, with
// its own authority and certificate made by the openssl tool. Downloads can
// be held part-way, so the progress sheet is checked at a known point; the
// automatic check runs on the page's fake clock. Nothing waits for time.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const https = require('node:https');
const path = require('node:path');
const h = require('./harness');

const HOUR = 3600 * 1000;
// The page's fake clock starts here (2026-03-01 12:00 UTC).
const T0 = Date.UTC(2026, 2, 1, 12);

let s;
let base;  // https://127.0.0.1:<port>
let server;
const site = {
  version: { status: 200, text: '{}' },
  files: new Map(),  // name -> { body, holdAt, status }
  gates: [],         // resolvers of the held downloads
  served: [],        // the paths asked for, in order
};

// ---- the update server ---------------------------------------------------

// openssl, quiet unless it fails.
function openssl(args, cwd) {
  execFileSync('openssl', args, { cwd, stdio: 'pipe' });
}

function makeCertificates(dir) {
  const key = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  const f = (name) => path.join(dir, name);
  openssl(['req', '-x509', ...key, '-keyout', f('ca.key'), '-out', f('ca.pem'), '-days', '3', '-subj', '/CN=hz-ui-test-ca'], dir);
  fs.writeFileSync(f('server.ext'), 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n');
  openssl(['req', ...key, '-keyout', f('server.key'), '-out', f('server.csr'), '-subj', '/CN=127.0.0.1'], dir);
  openssl(['x509', '-req', '-in', f('server.csr'), '-CA', f('ca.pem'), '-CAkey', f('ca.key'), '-CAcreateserial',
    '-days', '3', '-out', f('server.pem'), '-extfile', f('server.ext')], dir);
  return { ca: f('ca.pem'), cert: fs.readFileSync(f('server.pem')), key: fs.readFileSync(f('server.key')) };
}

async function serve(req, res) {
  const url = new URL(req.url, base);
  site.served.push(url.pathname);
  if (url.pathname === '/version.json') {
    res.writeHead(site.version.status, { 'Content-Type': 'application/json' });
    return res.end(site.version.text);
  }
  const file = url.pathname.startsWith('/files/') && site.files.get(url.pathname.slice('/files/'.length));
  if (!file || file.status !== 200) {
    res.writeHead(file ? file.status : 404);
    return res.end('no such file');
  }
  res.writeHead(200, { 'Content-Type': 'application/octet-stream' });
  if (file.holdAt === null) return res.end(file.body);
  res.write(file.body.subarray(0, file.holdAt));
  await new Promise((release) => site.gates.push(release));
  res.end(file.body.subarray(file.holdAt));
}

function releaseDownloads() {
  for (const release of site.gates.splice(0)) release();
}

// An installer of exactly `size` bytes: a shell script that leaves a marker
// (padded with a comment), or bytes no system can start.
function installer(marker, size, startable = true) {
  const head = startable ? `#!/bin/sh\necho installed > '${marker}'\n#` : 'not a program\n#';
  return Buffer.from(head.padEnd(size - 1, '-') + '\n');
}

const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

// Publishes a file and a version document offering it as build 18.
function offer(name, body, { size = body.length, notes = null, sha = sha256(body), holdAt = null, status = 200 } = {}) {
  site.files.set(name, { body, holdAt, status });
  const entry = { url: `${base}/files/${name}`, sha256: sha, size };
  setVersion({ build: 18, notes, files: { linux: entry } });
  return entry;
}

function setVersion(doc, status = 200) {
  site.version = { status, text: typeof doc === 'string' ? doc : JSON.stringify(doc) };
}

after(() => {
  releaseDownloads();
  server?.closeAllConnections();
  server?.close();
});

// ---- the page --------------------------------------------------------------

// Every command the page sends, [name, args], and every answer, [name,
// value], recorded in the page as they happen (the bridge goes through
// fetch), so that what did not happen can be read too.
function recordCommands() {
  window.__sent = [];
  window.__answers = [];
  const realFetch = window.fetch.bind(window);
  window.fetch = async (url, init) => {
    const m = /\/ipc\/([^/?]+)$/.exec(String(url));
    if (!m) return realFetch(url, init);
    const cmd = decodeURIComponent(m[1]);
    window.__sent.push([cmd, JSON.parse(init.body)]);
    if (cmd === 'install_update' && window.__installHeld) await window.__installHeld;
    const res = await realFetch(url, init);
    res.clone().json().then((v) => window.__answers.push([cmd, v]), () => {});
    return res;
  };
}

// Page options: the stored time of the last check (null: none stored) and,
// when clock is set, a fake clock paused at T0 (timers run only on runFor).
function pageOptions({ checked = Date.now(), clock = false } = {}) {
  return {
    beforeGoto: async (page) => {
      await page.addInitScript(recordCommands);
      if (checked !== null) await page.addInitScript((v) => localStorage.setItem('hzUpdateChecked', v), String(checked));
      if (clock) {
        await page.clock.install({ time: T0 });
        await page.clock.pauseAt(T0 + 1000);
      }
    },
  };
}

s = h.useSession({
  prefix: 'hz-ui-update-',
  fixtures: async (dir) => {
    const certs = makeCertificates(dir);
    server = https.createServer({ cert: certs.cert, key: certs.key }, (req, res) => {
      serve(req, res).catch(() => res.destroy());
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    base = `https://127.0.0.1:${server.address().port}`;
    site.ca = certs.ca;
  },
  // Downloads land in the test's folder, which the host takes as its
  // temporary folder.
  hostEnv: (session) => ({
    HZ_UPDATE_HOST: new URL(base).host,
    HZ_UPDATE_CA_BUNDLE: site.ca,
    TMPDIR: session.dir,
  }),
  pageOptions: pageOptions(),
});

// Where the host puts the downloaded installer.
const updateFolder = () => path.join(s.dir, `hz-update-${process.getuid()}`);

const sent = (cmd) => s.page.evaluate((c) => window.__sent.filter(([n]) => n === c).map(([, a]) => a), cmd);
const stored = () => s.page.evaluate(() => localStorage.getItem('hzUpdateChecked'));

// The dialog once it shows (with this title, when given).
async function dialogShown(title) {
  await s.page.waitForSelector('#dlgModal:not(.hidden)');
  if (title) await s.page.waitForFunction((t) => document.getElementById('dlgTitle').textContent === t, title);
  return s.page.evaluate(() => ({
    title: document.getElementById('dlgTitle').textContent,
    body: [...document.querySelectorAll('#dlgBody p')].map((p) => [p.textContent, p.className]),
    buttons: [...document.querySelectorAll('#dlgFoot button')].map((b) => [b.textContent, b.classList.contains('primary')]),
  }));
}

// Chooses a button; the dialog is hidden at once (another may follow).
async function closeDialog(label) {
  await s.page.click(`#dlgFoot button:text-is("${label}")`);
}

async function checkFromMenu() {
  await s.page.click('#toolsBtn');
  await s.page.click('#updateEntry');
  assert.equal(await s.page.isHidden('#toolsMenu'), true);
}

async function sheet() {
  return s.page.evaluate(() => ({
    shown: !document.getElementById('progressModal').classList.contains('hidden'),
    title: document.getElementById('pTitle').textContent,
    width: document.getElementById('pFill').style.width,
    pct: document.getElementById('pPct').textContent,
    stats: document.getElementById('pStats').textContent,
    current: document.getElementById('pCurrent').textContent,
    cancelDisabled: document.getElementById('pCancel').disabled,
  }));
}

// Waits until an update_progress answer has reported `done` bytes and the
// page has drawn it.
async function progressAnswered(done) {
  await s.page.waitForFunction((d) => window.__answers.some(([c, v]) => c === 'update_progress' && v.done === d), done);
}

// ---- tests -----------------------------------------------------------------

test('the tools menu ends with the update entry and the running version', async () => {
  const entries = await s.page.$$eval('#toolsMenu .mi', (mis) => mis.map((m) => [m.querySelector('b').textContent, m.querySelector('small').textContent]));
  assert.equal(entries.length, 5);
  assert.deepEqual(entries[4], ['Check for updates', 'Version 0.1.0 · build 17']);
  await s.page.click('#toolsBtn');
  await s.page.screenshot({ path: h.artifact('update-menu.png') });
  await s.page.click('#toolsBtn');
  const lines = await s.page.evaluate(() => {
    const real = frameState.platform;
    const out = [];
    for (const facts of [{ version: '0.1.0', build: 0 }, { version: '0.1.0' }, {}, { build: 9 }]) {
      frameState.platform = { ...real, version: undefined, build: undefined, ...facts };
      out.push(updateVersionLine());
    }
    frameState.platform = real;
    return out;
  });
  assert.deepEqual(lines, ['Version 0.1.0', 'Version 0.1.0', 'Version ', 'Version  · build 9']);
});

test('a manual check: its three dialogs, and the time stored only on success', async () => {
  const page = s.page;
  await page.evaluate(() => localStorage.setItem('hzUpdateChecked', '5'));

  setVersion('no such document', 404);
  await checkFromMenu();
  let d = await dialogShown();
  assert.equal(d.title, "Couldn't check for updates");
  assert.match(d.body[0][0], new RegExp(`^Couldn't reach ${new URL(base).host.replace(/\./g, '\\.')} \\(.*404`));
  assert.deepEqual(d.buttons, [['OK', true]]);
  await closeDialog('OK');
  assert.equal(await stored(), '5');

  setVersion({ build: 17 });
  const before = Date.now();
  await checkFromMenu();
  d = await dialogShown();
  assert.deepEqual(d, { title: 'Halvern Zip is up to date', body: [['You have the newest version (build 17).', '']], buttons: [['OK', true]] });
  await closeDialog('OK');
  assert.ok(Number(await stored()) >= before);

  const CASES = [
    [{ size: 1536, notes: 'Faster <b>tests</b>\nand more' },
      [['Build 18 is ready (you have build 17). Download size: 1.50\u00a0KB.', ''], ['Faster <b>tests</b>\nand more', 'muted updnotes']]],
    [{ size: null, notes: '' }, [['Build 18 is ready (you have build 17).', '']]],
    [{ size: 0, notes: null }, [['Build 18 is ready (you have build 17).', '']]],
  ];
  for (const [options, body] of CASES) {
    offer('later.sh', Buffer.from('#!/bin/sh\n'), options);
    await checkFromMenu();
    d = await dialogShown();
    assert.deepEqual(d, { title: 'Update available', body, buttons: [['Later', false], ['Update now', true]] });
    if (options.notes) await page.screenshot({ path: h.artifact('update-dialog.png') });
    await closeDialog('Later');
  }
  assert.deepEqual(await sent('download_update'), []);
});

// The automatic check on a fake clock: [hours since the stored check,
// version document or failure status, whether it runs, what it shows].
const AUTO_CASES = [
  ['23 h old: no check', 23, { build: 18 }, false, null],
  ['25 h old: a check 4 s after start, which offers build 18', 25, 'offer', true, 'toast'],
  ['none stored: the check finds nothing newer and shows nothing', null, { build: 17 }, true, null],
  ['25 h old: the server fails, nothing shown or stored', 25, 500, true, null],
];

for (const [name, hours, doc, runs, shows] of AUTO_CASES) {
  test(`the automatic check, ${name}`, async () => {
    const checked = hours === null ? null : T0 - hours * HOUR;
    if (doc === 'offer') offer('auto.sh', Buffer.from('#!/bin/sh\n'));
    else if (typeof doc === 'number') setVersion('down', doc);
    else setVersion(doc);
    await s.reopen(pageOptions({ checked, clock: true }));
    const page = s.page;

    await page.clock.runFor(3999);
    assert.deepEqual(await sent('check_update'), []);
    await page.clock.runFor(1);
    assert.equal((await sent('check_update')).length, runs ? 1 : 0);
    if (runs) await page.waitForFunction(() => window.__answers.some(([c]) => c === 'check_update'));
    // The page has acted on the answer once a command sent after it returns.
    await page.evaluate(() => hz.invoke('update_progress', {}));

    const storedNow = await stored();
    const succeeded = runs && typeof doc !== 'number';
    assert.equal(storedNow, succeeded ? String(T0 + 1000 + 4000) : checked === null ? null : String(checked));
    assert.equal(await page.isHidden('#dlgModal'), true);
    if (shows === 'toast') {
      assert.equal(await page.textContent('#toastMsg'), 'Halvern Zip build 18 is available');
      assert.deepEqual(await page.$$eval('#toastActions button', (bs) => bs.map((b) => b.textContent)), ['Update']);
      await page.clock.runFor(14999);
      assert.equal(await page.isVisible('#toast'), true);
      await page.clock.runFor(1);
      assert.equal(await page.isHidden('#toast'), true);
    } else {
      assert.equal(await page.isHidden('#toast'), true);
    }
    // Once per start.
    await page.clock.runFor(48 * HOUR);
    assert.equal((await sent('check_update')).length, runs ? 1 : 0);
  });
}

test('"Update" in the toast: the download sheet with a total, then the installer runs and the program ends', async (t) => {
  t.after(releaseDownloads);  // a held download never outlives its test
  await s.reopen(pageOptions());
  const page = s.page;
  const marker = path.join(s.dir, 'installed-with-total');
  const body = installer(marker, 64 * 1024);
  const entry = offer('hz-update-total.sh', body, { holdAt: 10000 });
  await s.host.post('/test/reset');

  await page.evaluate(() => checkForUpdate(false));
  await page.click('#toastActions button:text-is("Update")');
  await page.waitForSelector('#progressModal:not(.hidden)');
  await progressAnswered(10000);
  await page.evaluate(() => hz.invoke('platform_info', {}));
  // 10000 of 65536 bytes is 15.26%.
  assert.deepEqual(await sheet(), {
    shown: true, title: 'Downloading update', width: '15.3%', pct: '15%', stats: '9.77\u00a0KB of 64.0\u00a0KB',
    current: 'Build 18', cancelDisabled: true,
  });
  await page.screenshot({ path: h.artifact('update-download.png') });
  assert.deepEqual(await sent('download_update'), [{ url: entry.url, sha256: entry.sha256, size: 64 * 1024 }]);

  releaseDownloads();
  await h.waitFor(async () => (await s.host.get('/test/calls')).some((c) => c.cmd === 'app.exit'));
  await h.waitFor(() => fs.existsSync(marker));
  assert.equal(fs.readFileSync(marker, 'utf8'), 'installed\n');
  const installs = await sent('install_update');
  assert.deepEqual(installs, [{ path: path.join(updateFolder(), 'hz-update-total.sh') }]);
  await page.waitForSelector('#progressModal.hidden', { state: 'attached' });
  assert.equal(await page.isDisabled('#pCancel'), false);
  assert.equal(await page.isHidden('#dlgModal'), true);
});

test('"Update now" without a size: the sheet stays at 0% until the download ends', async (t) => {
  t.after(releaseDownloads);  // a held download never outlives its test
  await s.reopen(pageOptions());
  const page = s.page;
  const marker = path.join(s.dir, 'installed-without-total');
  const entry = offer('hz-update-nototal.sh', installer(marker, 8 * 1024), { size: null, holdAt: 4096 });
  await s.host.post('/test/reset');

  await checkFromMenu();
  await dialogShown();
  await closeDialog('Update now');
  await page.waitForSelector('#progressModal:not(.hidden)');
  await progressAnswered(4096);
  await page.evaluate(() => hz.invoke('platform_info', {}));
  assert.deepEqual(await sheet(), {
    shown: true, title: 'Downloading update', width: '0%', pct: '0%', stats: '', current: 'Build 18', cancelDisabled: true,
  });
  assert.equal(await page.evaluate(() => document.getElementById('pFill').className), 'fill');
  assert.deepEqual(await sent('download_update'), [{ url: entry.url, sha256: entry.sha256, size: 0 }]);

  releaseDownloads();
  await h.waitFor(() => fs.existsSync(marker));
  await h.waitFor(async () => (await s.host.get('/test/calls')).some((c) => c.cmd === 'app.exit'));
});

// [case, how the offer goes wrong, the failure text (a pattern)].
const FAILURES = [
  ['a digest that does not match', { sha: '0'.repeat(64) },
    /^The download didn't match its fingerprint, so it was thrown away\. Try again later\.$/],
  ['an installer the server does not have', { status: 404 }, /^Download failed \(.*404/],
  ['a size that is not a byte count', { size: 1.5 }, /./],
  ['an installer the system cannot start', { startable: false }, /format/i],
];

for (const [name, how, text] of FAILURES) {
  test(`"Update failed": ${name}`, async () => {
    await s.reopen(pageOptions());
    const page = s.page;
    const file = `hz-update-bad-${FAILURES.findIndex(([n]) => n === name)}.sh`;
    offer(file, installer(path.join(s.dir, 'never'), 1024, how.startable !== false), how);
    await s.host.post('/test/reset');

    await checkFromMenu();
    await dialogShown();
    await closeDialog('Update now');
    const d = await dialogShown('Update failed');
    assert.equal(d.title, 'Update failed');
    assert.match(d.body[0][0], text);
    assert.equal(await page.isHidden('#progressModal'), true);
    assert.equal(await page.isDisabled('#pCancel'), false);
    await closeDialog('OK');
    assert.equal(await page.isHidden('#dlgModal'), true);
    assert.equal((await s.host.get('/test/calls')).some((c) => c.cmd === 'app.exit'), false);
    assert.equal(fs.existsSync(path.join(s.dir, 'never')), false);
    // A new offer may be taken up again after a failure.
    assert.equal(await page.evaluate(() => updateState.updating), false);
  });
}

test('"Update failed": an installer changed after its check is not started', async () => {
  await s.reopen(pageOptions());
  const page = s.page;
  const marker = path.join(s.dir, 'changed-ran');
  const body = installer(path.join(s.dir, 'never'), 1024);
  offer('hz-update-changed.sh', body);
  await s.host.post('/test/reset');
  // install_update is held back in the page until the file has been changed.
  await page.evaluate(() => {
    window.__installHeld = new Promise((release) => { window.__releaseInstall = release; });
  });

  await checkFromMenu();
  await dialogShown();
  await closeDialog('Update now');
  await h.waitFor(async () => (await sent('install_update')).length === 1);
  const [{ path: file }] = await sent('install_update');
  assert.equal(file, path.join(updateFolder(), 'hz-update-changed.sh'));
  const fd = fs.openSync(file, 'r+');
  fs.writeSync(fd, `#!/bin/sh\ntouch '${marker}'\n`, 0);
  fs.closeSync(fd);
  await page.evaluate(() => window.__releaseInstall());

  const d = await dialogShown('Update failed');
  assert.equal(d.body[0][0],
    'The downloaded update has changed since it was checked, so it was not started. Try again later.');
  // The dialog fully faded in before the picture.
  await page.waitForFunction(() => document.getAnimations().every((a) => a.playState === 'finished'));
  await page.screenshot({ path: h.artifact('update-changed.png') });
  await closeDialog('OK');
  assert.equal((await s.host.get('/test/calls')).some((c) => c.cmd === 'app.exit'), false);
  assert.equal(fs.existsSync(marker), false);
  await page.evaluate(() => { window.__installHeld = null; });
});

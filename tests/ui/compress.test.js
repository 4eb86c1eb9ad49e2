// The compress sheet against the real back end: every format made through
// the sheet and checked with the real tools (7zz, unzip, bsdtar, gzip, xz,
// zstd, bzip2), passwords with their confirmation, hidden names, a split
// into parts, the rules that keep the fields in line, a cancel during a
// long compression and one while it finishes, and the failures (a vanished source, a folder that
// cannot be written).
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const h = require('./harness');

const PW = 'S3cret pass';

function makeFixtures(dir) {
  const c = path.join(dir, 'c');
  h.writeTree(c, {
    'doc.txt': 'the quick brown fox jumps over the lazy dog\n'.repeat(2000),
    'folder/one.txt': 'one\n',
    'folder/deep/two.txt': 'two\n',
    'pic.png': h.pngBytes(30, 20),
  });
  fs.writeFileSync(path.join(c, 'rand.bin'), crypto.randomBytes(2.5 * 1024 * 1024));
}

let page;
let host;
const s = h.useRecordingSession({
  prefix: 'hz-ui-compress-',
  fixtures: makeFixtures,
  onPage: (session) => {
    ({ page, host } = session);
  },
});
const { sent, sentOf } = s;

const src = (...p) => path.join(s.dir, 'c', ...p);

// Opens the sheet through "New archive" and its native dialog; waits until
// the chips and the suggested name are there.
async function openSheet(paths) {
  await host.post('/test/dialog-answers', [paths]);
  await page.click('#newBtn');
  await page.waitForSelector('#compressModal:not(.hidden)');
  await page.waitForFunction((n) => document.querySelectorAll('#sources .chip').length === n &&
    document.getElementById('destPath').value !== '', new Set(paths).size);
}

async function chooseFormat(format) {
  const buttons = ['zip', '7z', 'tar-zst'];
  if (buttons.includes(format)) {
    await page.click(`#formatGrid [data-fmt="${format}"]`);
  } else {
    await page.click('#formatGrid [data-fmt="more"]');
    await page.selectOption('#moreFormats', format);
  }
}

// Suggested names come back from the back end: wait until the name ends as
// the format says.
async function waitName(ext) {
  await page.waitForFunction((x) => document.getElementById('destPath').value.endsWith(x), ext);
}

async function confirm(text) {
  await h.waitDialog(page, 'Confirm password');
  await page.fill('#cConfirm', text);
  await h.clickDialog(page, 'Confirm');
}

const ok = (cmd, args) => execFileSync(cmd, args, { stdio: ['ignore', 'pipe', 'pipe'] }).toString();
const fails = (cmd, args) => assert.throws(() => execFileSync(cmd, args, { stdio: 'ignore' }));

// format, sources, extension, password, check of the result (7zz, unzip,
// bsdtar and the stream tools)
const FORMATS = [
  ['zip', ['doc.txt', 'folder'], '.zip', null, (f) => {
    ok('unzip', ['-tq', f]);
  }],
  // AES: Info-ZIP's unzip lists it but cannot decrypt it; 7zz tests it.
  ['zip', ['doc.txt', 'folder'], '.zip', PW, (f) => {
    assert.match(ok('unzip', ['-Z1', f]), /folder\/deep\/two\.txt/);
    ok('7zz', ['t', '-bd', `-p${PW}`, f]);
    fails('7zz', ['t', '-bd', '-pwrong', f]);
  }],
  ['7z', ['doc.txt', 'folder'], '.7z', PW, (f) => {
    ok('7zz', ['t', '-bd', `-p${PW}`, f]);
    // Hidden names: even the listing needs the password.
    fails('7zz', ['l', '-bd', '-pwrong', f]);
  }],
  ['tar-zst', ['doc.txt', 'folder'], '.tar.zst', null, (f) => {
    assert.match(ok('bsdtar', ['-tf', f]), /folder\/deep\/two\.txt/);
    ok('zstd', ['-tq', f]);
  }],
  ['tar-gz', ['doc.txt', 'folder'], '.tar.gz', null, (f) => {
    assert.match(ok('bsdtar', ['-tf', f]), /doc\.txt/);
    ok('gzip', ['-t', f]);
  }],
  ['tar-xz', ['doc.txt', 'folder'], '.tar.xz', null, (f) => {
    assert.match(ok('bsdtar', ['-tf', f]), /doc\.txt/);
    ok('xz', ['-t', f]);
  }],
  ['tar-bz2', ['doc.txt', 'folder'], '.tar.bz2', null, (f) => {
    assert.match(ok('bsdtar', ['-tf', f]), /doc\.txt/);
    ok('bzip2', ['-t', f]);
  }],
  ['tar', ['doc.txt', 'folder'], '.tar', null, (f) => {
    assert.match(ok('bsdtar', ['-tf', f]), /folder\/one\.txt/);
  }],
  ['gz', ['doc.txt'], '.gz', null, (f) => ok('gzip', ['-t', f])],
  ['xz', ['doc.txt'], '.xz', null, (f) => ok('xz', ['-t', f])],
  ['zst', ['doc.txt'], '.zst', null, (f) => ok('zstd', ['-tq', f])],
  ['bz2', ['doc.txt'], '.bz2', null, (f) => ok('bzip2', ['-t', f])],
];

const CREATED = /^Created .+ · [\d.]+\u00a0(B|KB|MB)( \(\d+(\.\d)?% smaller\))? · took \d+(s|m \d+s)$/;

test('every format through the sheet, checked by the real tools', async () => {
  for (const [format, names, ext, password, check] of FORMATS) {
    sent.length = 0;
    await openSheet(names.map((n) => src(n)));
    await chooseFormat(format);
    await waitName(ext);
    if (format === 'tar') {
      assert.equal(await page.textContent('#levelName'), '(none)');
      assert.equal(await page.isDisabled('#level'), true);
    }
    if (password) await page.fill('#cPassword', password);
    await page.click('#cGo');
    if (password) await confirm(password);
    const t = await h.waitToast(page, CREATED);
    // The toast is kept up by the test and would cover the next sheet's foot.
    await page.evaluate(() => {
      window.__toasts.splice(0);
      hideToast();
    });
    const [{ req }] = sentOf('start_compress');
    assert.equal(req.options.format, format);
    assert.equal(req.options.password, password);
    assert.equal(req.split_mb, null);
    assert.equal(t.msg.slice('Created '.length, t.msg.indexOf(' · ')), path.basename(req.dest), format);
    assert.deepEqual(t.buttons, ['Show in folder', 'Open']);
    assert.ok(req.dest.endsWith(ext));
    check(req.dest);
    assert.equal(await page.evaluate(() => localStorage.getItem('fmt')),
      ['zip', '7z', 'tar-zst'].includes(format) ? format : 'more');
  }
});

test('a password with ZIP sends the ticked hidden-names box; "Open" opens the new archive', async () => {
  await openSheet([src('doc.txt')]);
  await chooseFormat('zip');
  await page.fill('#cPassword', PW);
  assert.equal(await page.isHidden('#hideNamesRow'), true);
  await page.click('#cGo');
  await confirm(PW);
  await h.waitToast(page, CREATED);
  const [{ req }] = sentOf('start_compress');
  assert.deepEqual(req.options, { format: 'zip', level: 5, password: PW, encrypt_names: true, zip_zstd: false, threads: 0 });
  await h.clickToast(page, 'Open');
  await h.waitArchiveShown(page, path.basename(req.dest));
});

test('split into 1 MB parts with "Custom…"', async () => {
  await openSheet([src('rand.bin')]);
  await chooseFormat('zip');
  await page.selectOption('#splitSel', 'custom');
  assert.equal(await page.isVisible('#splitCustom'), true);
  await page.fill('#splitCustom', '1');
  await page.click('#cGo');
  const t = await h.waitToast(page, /^Created 3 parts · /);
  assert.deepEqual(t.buttons, ['Show in folder']);
  const [{ req }] = sentOf('start_compress');
  assert.equal(req.split_mb, 1);
  assert.equal(fs.existsSync(req.dest), false);
  ok('7zz', ['t', '-bd', req.dest + '.001']);
  await h.clickToast(page, 'Show in folder');
  await h.waitFor(async () => (await h.shellCalls(host, 'shell.opener.reveal')).length);
  assert.equal((await h.shellCalls(host, 'shell.opener.reveal'))[0].args.path, req.dest + '.001');
});

test('the fields follow the format; single-file formats need exactly one file', async () => {
  await openSheet([src('doc.txt'), src('doc.txt'), src('pic.png')]);
  assert.equal(await page.textContent('#compressModal h3'), 'New archive');
  assert.deepEqual(await page.$$eval('#sources .cname', (c) => c.map((x) => x.textContent)), ['doc.txt', 'pic.png']);
  assert.match(await page.textContent('#cSummary'), /^2 items · \d/);
  await chooseFormat('zip');
  await waitName('.zip');
  assert.equal(await page.isVisible('#zstdRow'), true);

  await chooseFormat('gz');
  await page.waitForFunction(() => document.getElementById('cSummary').textContent ===
    'Single-file formats hold one file. Use a TAR version.');
  assert.equal(await page.isDisabled('#cGo'), true);
  assert.equal(await page.isHidden('#zstdRow'), true);

  // A password where the format cannot hold one: disabled, with the warning.
  assert.equal(await page.isDisabled('#cPassword'), true);
  await chooseFormat('7z');
  await page.fill('#cPassword', 'x');
  assert.equal(await page.isVisible('#hideNamesRow'), true);
  await chooseFormat('tar-zst');
  assert.equal(await page.isVisible('#pwWarn'), true);
  assert.equal(await page.isHidden('#hideNamesRow'), true);

  // The user's name keeps its stem; only the extension follows the format.
  await page.fill('#destPath', '/tmp/x/mine.ZIP');
  await chooseFormat('7z');
  assert.equal(await page.inputValue('#destPath'), '/tmp/x/mine.7z');
  await chooseFormat('tar-gz');
  assert.equal(await page.inputValue('#destPath'), '/tmp/x/mine.tar.gz');
  await page.fill('#level', '9');
  assert.equal(await page.textContent('#levelName'), 'Ultra');

  // Removing chips: one file left enables the single-file format again;
  // removing the last one closes the sheet.
  await chooseFormat('gz');
  await page.click('#sources .chip:nth-child(2) .x');
  await page.waitForFunction(() => document.querySelectorAll('#sources .chip').length === 1);
  await page.waitForFunction(() => !document.getElementById('cGo').disabled);
  assert.match(await page.textContent('#cSummary'), /^1 item · 85.9\u00a0KB$/);
  await page.click('#sources .chip .x');
  assert.equal(await page.isHidden('#compressModal'), true);

  // A folder alone cannot go into a single-file format either.
  await openSheet([src('folder')]);
  await page.waitForFunction(() => document.getElementById('cGo').disabled);
});

test('adding sources keeps repeats; "Change…" picks the name', async () => {
  await openSheet([src('doc.txt')]);
  await host.post('/test/dialog-answers', [[src('doc.txt')]]);
  await page.click('#addMore');
  await page.waitForFunction(() => document.querySelectorAll('#sources .chip').length === 2);
  await host.post('/test/dialog-answers', [[src('folder')]]);
  await page.click('#addFolder');
  await page.waitForFunction(() => document.querySelectorAll('#sources .chip').length === 3);
  const asks = await h.shellCalls(host, 'shell.dialog.open');
  assert.deepEqual(asks.slice(1).map((c) => [c.args.title, !!c.args.multiple, !!c.args.directory]),
    [['Add files', true, false], ['Add folder', true, true]]);

  const chosen = path.join(s.dir, 'picked.zip');
  await host.post('/test/dialog-answers', [chosen]);
  await page.click('#destPick');
  await page.waitForFunction((p) => document.getElementById('destPath').value === p, chosen);
  const [save] = await h.shellCalls(host, 'shell.dialog.save');
  assert.equal(save.args.title, 'Save archive as');
  await chooseFormat('7z');
  assert.equal(await page.inputValue('#destPath'), path.join(s.dir, 'picked.7z'));
});

test('a differing confirmation and "Back" both return to the sheet with every field kept', async () => {
  await openSheet([src('doc.txt')]);
  await chooseFormat('7z');
  await page.fill('#cPassword', PW);
  await page.selectOption('#splitSel', '100');
  await page.click('#cGo');
  await confirm('something else');
  await h.waitDialog(page, "Passwords don't match");
  await page.screenshot({ path: h.artifact('passwords-differ.png') });
  await h.clickDialog(page, 'OK');
  assert.equal(await page.isVisible('#compressModal'), true);
  assert.equal(await page.inputValue('#cPassword'), PW);
  assert.equal(await page.inputValue('#splitSel'), '100');
  await page.click('#cGo');
  await h.waitDialog(page, 'Confirm password');
  await h.clickDialog(page, 'Back');
  assert.equal(await page.isVisible('#compressModal'), true);
  assert.equal(sentOf('start_compress').length, 0);
});

test('the sheet, looked at', async () => {
  await page.evaluate(() => localStorage.setItem('level', '7'));
  await openSheet([src('doc.txt'), src('folder'), src('pic.png'), src('rand.bin')]);
  assert.equal(await page.inputValue('#level'), '7');
  assert.equal(await page.textContent('#levelName'), 'Strong');
  await chooseFormat('7z');
  await page.fill('#cPassword', PW);
  await waitName('.7z');
  await page.screenshot({ path: h.artifact('compress-sheet.png') });
  await chooseFormat('zip');
  await waitName('.zip');
  await page.setViewportSize({ width: 420, height: 900 });
  await page.screenshot({ path: h.artifact('compress-sheet-narrow.png') });
  await s.reopen({ colorScheme: 'dark', viewport: { width: 1100, height: 900 } });
  await openSheet([src('doc.txt'), src('folder')]);
  await chooseFormat('tar-xz');
  await page.fill('#destPath', path.join(s.dir, 'mine.tar.xz'));
  await page.screenshot({ path: h.artifact('compress-sheet-dark.png') });
});

test('cancel during a long compression: the toast, and no archive', async () => {
  const folder = path.join(s.dir, 'long');
  fs.mkdirSync(folder);
  const zeros = path.join(folder, 'zeros.bin');
  fs.writeFileSync(zeros, '');
  fs.truncateSync(zeros, 256 * 1024 ** 3);
  await openSheet([zeros]);
  await chooseFormat('xz');
  await waitName('.xz');
  await page.fill('#level', '9');
  await page.click('#cGo');
  assert.equal(await page.isHidden('#compressModal'), true);
  await page.waitForSelector('#progressModal:not(.hidden)');
  assert.equal(await page.textContent('#pTitle'), 'Compressing to zeros.bin.xz');
  await page.click('#pCancel');
  await h.waitToast(page, 'Cancelled. No archive was created.');
  assert.deepEqual(fs.readdirSync(folder), ['zeros.bin']);
  assert.equal(await page.isHidden('#dlgModal'), true);
});

test('cancel while "Finishing…": the toast, and no archive', async () => {
  // 48 MiB of noise into xz at level 9 is one block: it is all read at once
  // and then compressed on one worker for many seconds, while the sheet
  // shows "Finishing…".
  const folder = path.join(s.dir, 'finishing');
  fs.mkdirSync(folder);
  const noise = path.join(folder, 'noise.bin');
  fs.writeFileSync(noise, crypto.randomBytes(48 * 1024 * 1024));
  await openSheet([noise]);
  await chooseFormat('xz');
  await waitName('.xz');
  await page.fill('#level', '9');
  await page.click('#cGo');
  await page.waitForSelector('#progressModal:not(.hidden)');
  await page.waitForFunction(() => document.getElementById('pPct').textContent === 'Finishing…');
  await page.screenshot({ path: h.artifact('compress-finishing.png') });
  await page.click('#pCancel');
  await h.waitToast(page, 'Cancelled. No archive was created.');
  assert.deepEqual(fs.readdirSync(folder), ['noise.bin']);
  assert.equal(await page.isHidden('#dlgModal'), true);
});

test('failures: a vanished source, a name under a file', async () => {
  const gone = path.join(s.dir, 'c', 'gone.txt');
  fs.writeFileSync(gone, 'soon gone\n');
  await openSheet([gone]);
  await waitName('.zip');
  fs.rmSync(gone);
  await page.click('#cGo');
  const d = await h.waitDialog(page, 'Compression failed');
  assert.ok(d.body.length > 0);
  await h.clickDialog(page, 'Close');

  await openSheet([src('doc.txt')]);
  await page.fill('#destPath', path.join(s.dir, 'c', 'doc.txt', 'x.zip'));
  await page.click('#cGo');
  await h.waitDialog(page, 'Compression failed');
  assert.equal(fs.statSync(src('doc.txt')).isFile(), true);
});

test('the "smaller" note', async () => {
  const cases = [
    [{ original: 0, size: 10 }, ''],
    [{ original: 100, size: 100 }, ''],
    [{ original: 100, size: 150 }, ''],
    [{ original: 1000, size: 966 }, ' (3.4% smaller)'],
    [{ original: 1000, size: 900 }, ' (10% smaller)'],
    [{ original: 1000, size: 574 }, ' (43% smaller)'],
    [{ original: 1000, size: 575 }, ' (43% smaller)'],
  ];
  const got = await page.evaluate((cs) => cs.map(([r]) => savedText(r)), cases);
  assert.deepEqual(got, cases.map(([, want]) => want));
});

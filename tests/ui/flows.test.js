// The extraction, test, repair, split and join flows against the real back
// end: every extract mode on real archives (the files on disk checked), the
// numbered names that keep existing files, a damaged archive's test report
// leading into repair, a cut ZIP repaired, a split and join round trip, and
// the bad inputs (a vanished path, a folder that cannot be written, a
// cancelled dialog).
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./harness');

// A stored ZIP of good.txt and bad.txt whose bad.txt data has one byte
// changed: its checksum fails, its headers stay readable.
function damagedZip(dir) {
  const tree = path.join(dir, 'dmg');
  h.writeTree(tree, { 'good.txt': 'good\n'.repeat(40), 'bad.txt': 'BADBADBAD\n'.repeat(40) });
  const zip = path.join(dir, 'damaged.zip');
  h.run('zip', ['-q0', zip, 'good.txt', 'bad.txt'], tree);
  const bytes = fs.readFileSync(zip);
  const at = bytes.indexOf('BADBADBAD\n'.repeat(4));
  bytes[at + 5] ^= 0x20;
  fs.writeFileSync(zip, bytes);
}

function makeFixtures(dir) {
  const src = path.join(dir, 'src');
  // one.zip: a single top-level folder; flat.zip: two loose files.
  h.writeTree(src, { 'proj/a.txt': 'alpha\n', 'proj/sub/b.txt': 'beta\n', 'a.txt': 'flat a\n', 'b.txt': 'flat b\n' });
  h.run('zip', ['-qr', path.join(dir, 'one.zip'), 'proj'], src);
  h.run('zip', ['-q', path.join(dir, 'flat.zip'), 'a.txt', 'b.txt'], src);
  h.run('zip', ['-q', path.join(dir, 'single.zip'), 'a.txt'], src);
  h.run('7zz', ['a', '-bd', '-bso0', path.join(dir, 'good.7z'), 'a.txt', 'b.txt'], src);
  damagedZip(dir);
  // cut.zip: one.zip without its central directory; all four entries (two
  // folders, two files) survive.
  const one = fs.readFileSync(path.join(dir, 'one.zip'));
  fs.writeFileSync(path.join(dir, 'cut.zip'), one.subarray(0, one.indexOf(Buffer.from('PK\x01\x02', 'latin1'))));
  // 30 MiB that do not compress, for two parts of 25 MB.
  fs.writeFileSync(path.join(dir, 'big.bin'), crypto.randomBytes(30 * 1024 * 1024));
  fs.writeFileSync(path.join(dir, 'notes.txt'), 'plain text\n');
}

let page;
let host;
const s = h.useRecordingSession({
  prefix: 'hz-ui-flows-',
  fixtures: makeFixtures,
  onPage: (session) => {
    ({ page, host } = session);
  },
});
const { sent, sentOf } = s;

// A fresh folder holding a copy of one fixture archive; gives the copy's path.
let places = 0;
function place(name) {
  const folder = path.join(s.dir, `place${++places}`);
  fs.mkdirSync(folder);
  const copy = path.join(folder, name);
  fs.copyFileSync(path.join(s.dir, name), copy);
  return copy;
}

async function openArchive(archive) {
  await h.openThroughButton(page, host, archive);
  await h.waitArchiveShown(page, path.basename(archive));
}

// "Extract to…" from the caret's menu, with `folder` as the dialog's answer
// (none: the dialog is cancelled).
async function extractChosen(folder) {
  if (folder !== undefined) await host.post('/test/dialog-answers', [folder]);
  await page.click('#extractMore');
  await page.click('#extractMenu [data-mode="choose"]');
}

async function tool(name, answer) {
  if (answer !== undefined) await host.post('/test/dialog-answers', [answer]);
  await page.click('#toolsBtn');
  await page.click(`#toolsMenu [data-tool="${name}"]`);
}

const read = (...p) => fs.readFileSync(path.join(...p), 'utf8');

test('smart mode names the one top folder; folder mode names the destination', async () => {
  const archive = place('one.zip');
  const here = path.dirname(archive);
  await openArchive(archive);
  await page.click('#extractAll');
  const t = await h.waitToast(page, 'Extracted “proj”');
  assert.deepEqual(t.buttons, ['Show in folder']);
  await page.screenshot({ path: h.artifact('extracted-toast.png') });
  assert.equal(read(here, 'proj', 'a.txt'), 'alpha\n');
  assert.equal(read(here, 'proj', 'sub', 'b.txt'), 'beta\n');
  assert.deepEqual(sentOf('start_extract')[0].options, { password: null, only: null, overwrite: 'rename', keep_going: false });
  await h.clickToast(page, 'Show in folder');
  await h.waitFor(async () => (await h.shellCalls(host, 'shell.opener.reveal')).length);
  assert.deepEqual((await h.shellCalls(host, 'shell.opener.reveal'))[0].args, { path: path.join(here, 'proj') });

  // The caret names the folder before the menu opens.
  await page.click('#extractMore');
  await page.waitForSelector('#extractMenu:not(.hidden)');
  assert.equal(await page.textContent('#exFolderName'), 'one/');
  await page.click('#extractMenu [data-mode="folder"]');
  assert.equal(await page.isHidden('#extractMenu'), true);
  await h.waitToast(page, 'Extracted to one');
  assert.equal(read(here, 'one', 'proj', 'a.txt'), 'alpha\n');
  await h.clickToast(page, 'Show in folder');
  await h.waitFor(async () => (await h.shellCalls(host, 'shell.opener.open_path')).length);
  assert.deepEqual((await h.shellCalls(host, 'shell.opener.open_path'))[0].args, { path: path.join(here, 'one') });
});

test('loose files: smart makes a folder, here keeps existing files and numbers the new ones', async () => {
  const archive = place('flat.zip');
  const here = path.dirname(archive);
  fs.writeFileSync(path.join(here, 'a.txt'), 'mine, keep me\n');
  await openArchive(archive);

  await page.click('#extractMore');
  await page.click('#extractMenu [data-mode="smart"]');
  await h.waitToast(page, 'Extracted to flat');
  assert.equal(read(here, 'flat', 'a.txt'), 'flat a\n');

  await page.click('#extractMore');
  await page.click('#extractMenu [data-mode="here"]');
  await h.waitToast(page, 'Extracted to ' + path.basename(here));
  assert.equal(read(here, 'a.txt'), 'mine, keep me\n');
  assert.equal(read(here, 'a (2).txt'), 'flat a\n');
  assert.equal(read(here, 'b.txt'), 'flat b\n');

  // Once more: nothing is replaced, the next number is taken.
  await page.click('#extractMore');
  await page.click('#extractMenu [data-mode="here"]');
  await h.waitFor(() => page.evaluate(() => window.__toasts.length === 3));
  assert.equal(read(here, 'a (2).txt'), 'flat a\n');
  assert.equal(read(here, 'b (2).txt'), 'flat b\n');
});

test('extract to a chosen folder; a cancelled folder dialog does nothing', async () => {
  const archive = place('flat.zip');
  const chosen = path.join(path.dirname(archive), 'chosen');
  fs.mkdirSync(chosen);
  await openArchive(archive);
  await extractChosen(chosen);
  await h.waitToast(page, 'Extracted to chosen');
  assert.equal(read(chosen, 'a.txt'), 'flat a\n');
  const ask = (await h.shellCalls(host, 'shell.dialog.open')).at(-1);
  assert.equal(ask.args.title, 'Extract to');
  assert.equal(ask.args.directory, true);
  assert.equal(ask.args.defaultPath, path.dirname(archive));

  // No answer queued: the dialog is cancelled.
  const before = sent.length;
  await extractChosen();
  await h.waitFor(async () => (await h.shellCalls(host, 'shell.dialog.open')).length === 3);
  await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
  assert.deepEqual(sent.slice(before).filter(([c]) => c.startsWith('start_')), []);
  assert.equal(await page.evaluate(() => window.__toasts.length), 1);
  assert.equal(await page.isHidden('#dlgModal'), true);
});

test('one selected entry, and the preview\'s "Extract this file", name the entry', async () => {
  const archive = place('one.zip');
  const out1 = path.join(path.dirname(archive), 'out1');
  const out2 = path.join(path.dirname(archive), 'out2');
  await openArchive(archive);
  await page.dblclick('#rows tr:has(.txt:text-is("proj"))');
  await page.click('#rows tr:has(.txt:text-is("a.txt"))');
  await host.post('/test/dialog-answers', [out1]);
  await page.click('#extractSel');
  await h.waitToast(page, 'Extracted a.txt');
  assert.deepEqual(sentOf('start_extract')[0].options.only, ['proj/a.txt']);
  assert.equal(read(out1, 'proj', 'a.txt'), 'alpha\n');
  assert.equal(fs.existsSync(path.join(out1, 'proj', 'sub')), false);

  await page.dblclick('#rows tr:has(.txt:text-is("a.txt"))');
  await page.waitForSelector('#pvFoot button');
  await host.post('/test/dialog-answers', [out2]);
  await page.click('#pvFoot button:text-is("Extract this file")');
  await h.waitFor(() => page.evaluate(() => window.__toasts.length === 2));
  assert.equal(await page.evaluate(() => window.__toasts[1].msg), 'Extracted a.txt');
  assert.equal(read(out2, 'proj', 'a.txt'), 'alpha\n');
});

test('a damaged archive: the test report, then repair from it', async () => {
  const archive = place('damaged.zip');
  await openArchive(archive);
  await page.click('#testBtn');
  const d = await h.waitDialog(page, 'Problems found');
  assert.match(d.body, /^!1 OK, 1 damaged/);
  assert.match(d.body, /bad\.txt: .+/);
  assert.deepEqual(d.buttons, ['Close', 'Repair']);
  assert.equal(await page.textContent('#dlgBody .report b'), 'bad.txt');
  await page.screenshot({ path: h.artifact('test-report.png') });
  await h.clickDialog(page, 'Repair');
  const r = await h.waitDialog(page, 'Repair finished');
  assert.match(r.body, /Saved as damaged.*\.zip/);
  assert.deepEqual(r.buttons, ['Close', 'Show']);
  await page.screenshot({ path: h.artifact('repair-report.png') });
  await h.clickDialog(page, 'Show');
  const [shown] = await h.shellCalls(host, 'shell.opener.reveal');
  assert.ok(fs.existsSync(shown.args.path));
  h.run('unzip', ['-tq', shown.args.path]);
});

test('a failed extraction of damaged data offers to recover; nothing half-written stays', async () => {
  const archive = place('damaged.zip');
  const out = path.join(path.dirname(archive), 'out');
  fs.mkdirSync(out);
  await openArchive(archive);
  await extractChosen(out);
  const d = await h.waitDialog(page, 'Extraction failed');
  assert.deepEqual(d.buttons, ['Close', 'Recover what I can']);
  assert.equal(fs.existsSync(path.join(out, 'bad.txt')), false);
  await page.screenshot({ path: h.artifact('extraction-failed.png') });
  await h.clickDialog(page, 'Recover what I can');
  await h.waitDialog(page, 'Repair finished');
});

test('a test with one good entry reads "All 1 files are OK"', async () => {
  await openArchive(place('single.zip'));
  await page.click('#testBtn');
  const d = await h.waitDialog(page, 'Test finished');
  assert.equal(d.body, '✓All 1 files are OK. No errors found.');
  assert.deepEqual(d.buttons, ['OK']);
  await h.clickDialog(page, 'OK');
});

test('tools: repair a ZIP cut before its central directory; salvage a 7z', async () => {
  const cut = place('cut.zip');
  await tool('repair', cut);
  const r = await h.waitDialog(page, 'Repair finished');
  assert.equal(r.body.startsWith('✓Recovered 4 files.'), true, r.body);
  const [ask] = await h.shellCalls(host, 'shell.dialog.open');
  assert.equal(ask.args.title, 'Archive to repair');
  assert.deepEqual(ask.args.filters.map((f) => f.name), ['Archives', 'All files']);
  await h.clickDialog(page, 'Show');
  const [shown] = await h.shellCalls(host, 'shell.opener.reveal');
  assert.notEqual(shown.args.path, cut);
  h.run('unzip', ['-tq', shown.args.path]);
  h.run('7zz', ['t', '-bd', '-bso0', shown.args.path]);

  await tool('repair', place('good.7z'));
  const salvage = await h.waitDialog(page, 'Repair finished');
  assert.equal(salvage.body.startsWith('✓Recovered every readable file.'), true, salvage.body);
  await h.clickDialog(page, 'Close');
});

test('split into 25 MB parts and join them back, byte for byte', async () => {
  const big = place('big.bin');
  await tool('split', big);
  const d = await h.waitDialog(page, 'Split big.bin');
  assert.equal(await page.inputValue('#partSize'), '100');
  assert.deepEqual(await page.$$eval('#partSize option', (o) => o.map((x) => x.textContent)),
    ['25 MB', '100 MB', '700 MB', '2 GB', '4 GB']);
  assert.match(d.body, /Parts are saved next to the file as \.001, \.002…/);
  await page.selectOption('#partSize', '25');
  await h.clickDialog(page, 'Split');
  const t = await h.waitToast(page, 'Made 2 parts');
  assert.deepEqual(t.buttons, ['Show']);
  assert.equal(sentOf('start_split')[0].partMb, 25);
  assert.equal(fs.statSync(big + '.001').size, 25 * 1024 * 1024);
  await h.clickToast(page, 'Show');
  await h.waitFor(async () => (await h.shellCalls(host, 'shell.opener.reveal')).length);
  assert.equal((await h.shellCalls(host, 'shell.opener.reveal'))[0].args.path, big + '.001');

  await tool('join', big + '.001');
  const j = await h.waitToast(page, /^Joined into /);
  const joined = path.join(path.dirname(big), j.msg.slice('Joined into '.length));
  assert.notEqual(joined, big);
  assert.ok(fs.readFileSync(joined).equals(fs.readFileSync(big)));
  const ask = (await h.shellCalls(host, 'shell.dialog.open')).at(-1);
  assert.equal(ask.args.title, 'First part (.001)');
  assert.deepEqual(ask.args.filters, [{ name: 'First part', extensions: ['001'] }]);
});

test('bad input: a vanished archive, cancelled dialogs, a folder under a file', async () => {
  const gone = path.join(s.dir, 'gone.zip');
  await tool('test', gone);
  const d = await h.waitDialog(page, 'Test failed');
  assert.ok(d.body.length > 0);
  await h.clickDialog(page, 'Close');

  // The split dialog's Cancel, and tools whose file dialog is cancelled.
  await tool('split', path.join(s.dir, 'notes.txt'));
  await h.waitDialog(page, 'Split notes.txt');
  await h.clickDialog(page, 'Cancel');
  for (const name of ['test', 'repair', 'split', 'join']) await tool(name);
  await h.waitFor(async () => (await h.shellCalls(host, 'shell.dialog.open')).length === 6);
  await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
  assert.deepEqual(sent.filter(([c]) => ['start_split', 'start_join', 'start_repair'].includes(c)), []);
  assert.equal(sentOf('start_test').length, 1);
  assert.equal(await page.isHidden('#dlgModal'), true);

  // A destination that cannot be made: its parent is a file.
  const archive = place('flat.zip');
  await openArchive(archive);
  const blocked = path.join(s.dir, 'notes.txt', 'out');
  await extractChosen(blocked);
  const e = await h.waitDialog(page, 'Extraction failed');
  assert.deepEqual(e.buttons, ['Close']);
  await h.clickDialog(page, 'Close');
  assert.equal(read(s.dir, 'notes.txt'), 'plain text\n');
});

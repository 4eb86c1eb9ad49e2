// Launch requests, drops and the recent list against the real back end.
// Launch and drop events are delivered the way the shell delivers them
// (hz.__deliver); requests meant to be gathered are delivered in one call,
// so they fall into one gathering window whatever the machine's load.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const h = require('./harness');

function makeFixtures(dir) {
  const src = path.join(dir, 'src');
  h.writeTree(src, { 'proj/a.txt': 'alpha\n', 'x.txt': 'x\n' });
  h.run('zip', ['-qr', path.join(dir, 'one.zip'), 'proj'], src);
  for (let i = 1; i <= 13; i++) fs.copyFileSync(path.join(dir, 'one.zip'), path.join(dir, `r${String(i).padStart(2, '0')}.zip`));
  h.run('7zz', ['a', '-bd', '-bso0', path.join(dir, 'seven.7z'), 'x.txt'], src);
  for (const n of ['f1', 'f2', 'f3', 'f4']) fs.writeFileSync(path.join(dir, `${n}.txt`), `${n}\n`.repeat(100));
}

let page;
let host;
const s = h.useRecordingSession({
  prefix: 'hz-ui-launch-',
  fixtures: makeFixtures,
  onPage: (session) => {
    ({ page, host } = session);
  },
});
const { sent, sentOf } = s;

const at = (name) => path.join(s.dir, name);

// Delivers launch requests to the page in one go.
async function launch(...requests) {
  await h.waitListening(host, 'launch');
  await page.evaluate((rs) => rs.forEach((r) => hz.__deliver('launch', r)), requests);
}

// A folder of its own with copies of fixtures; gives their new paths.
let places = 0;
function place(...names) {
  const folder = path.join(s.dir, `place${++places}`);
  fs.mkdirSync(folder);
  return names.map((n) => {
    fs.copyFileSync(at(n), path.join(folder, n));
    return path.join(folder, n);
  });
}

test('compress-zip requests for one file each make one archive of all of them', async () => {
  const files = place('f1.txt', 'f2.txt', 'f3.txt', 'f4.txt');
  await launch(...files.map((f) => ({ action: 'compress-zip', paths: [f] })));
  const t = await h.waitToast(page, /^Created .+\.zip · /);
  assert.deepEqual(t.buttons, ['Show in folder']);
  const reqs = sentOf('start_compress').map((a) => a.req);
  assert.equal(reqs.length, 1);
  assert.deepEqual(reqs[0].sources, files);
  assert.deepEqual(reqs[0].options, { format: 'zip', level: 5, threads: 0 });
  assert.equal(reqs[0].split_mb, null);
  assert.equal(t.msg.slice('Created '.length, t.msg.indexOf(' · ')), path.basename(reqs[0].dest));
  const listing = execFileSync('unzip', ['-Z1', reqs[0].dest]).toString().trim().split('\n').sort();
  assert.deepEqual(listing, ['f1.txt', 'f2.txt', 'f3.txt', 'f4.txt']);
  h.run('unzip', ['-tq', reqs[0].dest]);

  // The stored level goes with a one-click 7z.
  await page.evaluate(() => localStorage.setItem('level', '9'));
  await launch({ action: 'compress-7z', paths: [files[0]] }, { action: 'compress-7z', paths: [files[1], files[0]] });
  await h.waitToast(page, /^Created .+\.7z · /);
  const seven = sentOf('start_compress')[1].req;
  assert.deepEqual(seven.sources, files.slice(0, 2));
  assert.equal(seven.options.level, 9);
  h.run('7zz', ['t', '-bd', '-bso0', seven.dest]);
});

test('"open": two requests gather into the compress sheet; one archive opens; one file offers the sheet', async () => {
  const [a, b] = place('f1.txt', 'f2.txt');
  await launch({ action: 'open', paths: [a] }, { action: 'open', paths: [b] });
  await page.waitForFunction(() => document.querySelectorAll('#sources .chip').length === 2);
  await page.click('#cCancel');

  const [zip] = place('one.zip');
  await launch({ action: 'open', paths: [zip] });
  await h.waitArchiveShown(page, 'one.zip');

  await launch({ action: 'open', paths: [a] });
  await page.waitForSelector('#compressModal:not(.hidden)');
  assert.deepEqual(await page.$$eval('#sources .cname', (c) => c.map((x) => x.textContent)), ['f1.txt']);
  // Requests without paths start nothing.
  await launch({ action: '', paths: [] });
  assert.equal(await page.evaluate(() => launchState.launchQueue), null);
});

test('extraction launches skip files that are not archives, and say so only when none is left', async () => {
  const [text, zip] = place('f1.txt', 'one.zip');
  await launch({ action: 'extract-here', paths: [text] }, { action: 'extract-here', paths: [zip, zip] });
  // The archive is not the open one: the destination is named.
  const t = await h.waitToast(page, /^Extracted/);
  assert.equal(t.msg, 'Extracted to ' + path.basename(path.dirname(zip)));
  assert.equal(fs.readFileSync(path.join(path.dirname(zip), 'proj', 'a.txt'), 'utf8'), 'alpha\n');
  assert.equal(sentOf('start_extract').length, 1);

  await launch({ action: 'extract-smart', paths: [text, at('f2.txt')] });
  await h.waitToast(page, 'None of those are archives');
  await launch({ action: 'test', paths: [text] });
  await h.waitToast(page, "f1.txt isn't an archive");
  assert.equal(sentOf('start_extract').length + sentOf('start_test').length, 1);
});

test('extract-folder and extract-to run one archive after the other', async () => {
  const [one, seven] = place('one.zip', 'seven.7z');
  const folder = path.dirname(one);
  await launch({ action: 'extract-folder', paths: [one, seven] });
  await h.waitFor(() => page.evaluate(() => window.__toasts.length === 2));
  assert.deepEqual(await page.evaluate(() => window.__toasts.map((t) => t.msg)), ['Extracted to one', 'Extracted to seven']);
  assert.equal(fs.readFileSync(path.join(folder, 'one', 'proj', 'a.txt'), 'utf8'), 'alpha\n');
  assert.equal(fs.readFileSync(path.join(folder, 'seven', 'x.txt'), 'utf8'), 'x\n');

  const outA = path.join(folder, 'outA');
  const outB = path.join(folder, 'outB');
  await host.post('/test/dialog-answers', [outA, outB]);
  await launch({ action: 'extract-to', paths: [one, seven] });
  await h.waitFor(() => page.evaluate(() => window.__toasts.length === 4));
  assert.equal(fs.readFileSync(path.join(outA, 'proj', 'a.txt'), 'utf8'), 'alpha\n');
  assert.equal(fs.readFileSync(path.join(outB, 'x.txt'), 'utf8'), 'x\n');
  assert.equal((await h.shellCalls(host, 'shell.dialog.open')).length, 2);
});

test('a test request followed by a compress request: both run', async () => {
  const [zip, text] = place('one.zip', 'f3.txt');
  await launch({ action: 'test', paths: [zip] }, { action: 'compress', paths: [text] });
  await h.waitDialog(page, 'Test finished');
  await page.waitForSelector('#compressModal:not(.hidden)');
  await page.waitForFunction(() => document.querySelectorAll('#sources .chip').length === 1);
  await h.clickDialog(page, 'OK');
});

test('drops: the veil, an archive opens, files go to the sheet, and join it while open', async () => {
  for (const e of ['drag-enter', 'drag-over', 'drag-drop', 'drag-leave']) await h.waitListening(host, e);
  const [zip, a, b] = place('one.zip', 'f1.txt', 'f2.txt');
  const deliver = (name, paths) => page.evaluate(([n, p]) => hz.__deliver(n, { paths: p, position: { x: 300, y: 300 } }), [name, paths]);

  await deliver('drag-enter', []);
  assert.equal(await page.isVisible('#dragVeil'), true);
  assert.equal(await page.textContent('#dragVeil'), 'Drop to open or compress');
  assert.equal(await page.evaluate(() => document.getElementById('dropZone').classList.contains('hot')), true);
  await page.screenshot({ path: h.artifact('drag-veil.png') });
  await deliver('drag-leave', []);
  assert.equal(await page.isHidden('#dragVeil'), true);

  await deliver('drag-enter', []);
  await deliver('drag-drop', [zip]);
  assert.equal(await page.isHidden('#dragVeil'), true);
  await h.waitArchiveShown(page, 'one.zip');

  await deliver('drag-drop', [a]);
  await page.waitForFunction(() => document.querySelectorAll('#sources .chip').length === 1);
  // A name that is markup stays text.
  const hostile = path.join(path.dirname(a), '<img src=x onerror=alert(1)>.txt');
  fs.writeFileSync(hostile, 'x\n');
  await deliver('drag-drop', [b, a, hostile]);
  await page.waitForFunction(() => document.querySelectorAll('#sources .chip').length === 4);
  assert.deepEqual(await page.$$eval('#sources .cname', (c) => c.map((x) => x.textContent)),
    ['f1.txt', 'f2.txt', 'f1.txt', path.basename(hostile)]);
  assert.equal(await page.$$eval('#sources img', (i) => i.length), 0);
  // Drops onto the open sheet join it as they are, without a format check.
  assert.equal(sentOf('detect_format').length, 2);
});

test('the recent list: newest first, at most 12, kept across a reload, "Clear"', async () => {
  for (let i = 1; i <= 13; i++) {
    const name = `r${String(i).padStart(2, '0')}.zip`;
    await h.openThroughButton(page, host, at(name));
    await h.waitArchiveShown(page, name);
  }
  await h.openThroughButton(page, host, at('r05.zip'));
  await h.waitFor(async () => (await page.evaluate(() => JSON.parse(localStorage.getItem('recent'))[0])) === at('r05.zip'));
  await page.click('#closeArc');
  const want = ['r05', 'r13', 'r12', 'r11', 'r10', 'r09', 'r08', 'r07', 'r06', 'r04', 'r03', 'r02'].map((n) => n + '.zip');
  const names = () => page.$$eval('#recentList .name', (e) => e.map((x) => x.textContent));
  assert.deepEqual(await names(), want);

  await page.reload();
  await page.waitForFunction(() => document.body.dataset.os === 'linux');
  await h.watchToasts(page);
  assert.deepEqual(await names(), want);
  assert.equal(await page.textContent('#recentList .ritem:first-child .badge'), 'ZIP');
  assert.equal(await page.textContent('#recentList .ritem:first-child .folder'), s.dir);
  await page.screenshot({ path: h.artifact('recent-list.png') });

  // A line opens its archive; a vanished one says why it can't.
  await page.click('#recentList .ritem:nth-child(3)');
  await h.waitArchiveShown(page, 'r12.zip');
  await page.click('#homeBtn');
  fs.renameSync(at('r13.zip'), at('r13.moved'));
  await page.click('#recentList .ritem:nth-child(3)');
  await h.waitDialog(page, "Couldn't open the archive");
  await h.clickDialog(page, 'Close');
  fs.renameSync(at('r13.moved'), at('r13.zip'));

  await page.click('#clearRecent');
  assert.equal(await page.isHidden('#recentWrap'), true);
  assert.equal(await page.evaluate(() => localStorage.getItem('recent')), null);

  // Something unreadable under the key counts as an empty list.
  await page.evaluate(() => {
    localStorage.setItem('recent', '{not json');
    renderRecent();
  });
  assert.equal(await page.isHidden('#recentWrap'), true);
});

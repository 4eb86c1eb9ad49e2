// The password loop: archives made with 7zz and a password; wrong, then
// right, then remembered; an empty password; a cancel that stays quiet.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const h = require('./harness');

function makeFixtures(dir) {
  const tree = path.join(dir, 'tree');
  h.writeTree(tree, { 'secret.txt': 'the plans\n', 'more/notes.txt': 'more\n' });
  // Encrypted names: listing needs the password.
  h.run('7zz', ['a', '-bd', '-bso0', '-pSECRET', '-mhe=on', path.join(dir, 'locked.7z'), '.'], tree);
  // AES ZIP: names in the clear, data encrypted.
  h.run('7zz', ['a', '-bd', '-bso0', '-tzip', '-mem=AES256', '-pSECRET', path.join(dir, 'aes.zip'), '.'], tree);
  // ZipCrypto ZIP. Its check byte lets about one wrong password in 256
  // through, to fail later as damaged data; the test's 'wrong' must be
  // turned away, so the archive is made again until unzip turns it away.
  const zc = path.join(dir, 'zc.zip');
  for (let attempt = 0; ; attempt++) {
    fs.rmSync(zc, { force: true });
    h.run('7zz', ['a', '-bd', '-bso0', '-tzip', '-mem=ZipCrypto', '-pSECRET', zc, '.'], tree);
    const r = spawnSync('unzip', ['-t', '-Pwrong', zc], { encoding: 'utf8' });
    const turnedAway = (r.stdout.match(/incorrect password\n/g) || []).length;
    if (turnedAway === 2) break;  // secret.txt and more/notes.txt
    assert.ok(attempt < 20, 'no ZipCrypto archive that turns the wrong password away');
  }
}

let page;
let host;
let dir;
const listed = [];  // passwords sent with list_archive

h.useSession({
  prefix: 'hz-ui-password-',
  perTest: true,
  fixtures: makeFixtures,
  onPage: (s) => {
    ({ page, host, dir } = s);
    listed.length = 0;
    page.on('request', (r) => {
      if (r.url().endsWith('/ipc/list_archive')) listed.push(JSON.parse(r.postData()).password);
    });
  },
});

const prompt = () => page.waitForSelector('#pwModal:not(.hidden)');
const errShown = () => page.isVisible('#pwErr');

async function answer(text) {
  await page.fill('#pwInput', text);
  await page.press('#pwInput', 'Enter');
}

test('encrypted names: wrong, then right; remembered for the page', async () => {
  await h.openThroughButton(page, host, path.join(dir, 'locked.7z'));
  await prompt();
  assert.equal(await page.textContent('#pwFor'), 'locked.7z');
  assert.equal(await errShown(), false);
  await page.waitForFunction(() => document.activeElement === document.getElementById('pwInput'));
  assert.equal(await page.getAttribute('#pwInput', 'type'), 'password');
  await page.click('#pwShow');
  assert.equal(await page.getAttribute('#pwInput', 'type'), 'text');
  await answer('nope');
  await page.waitForFunction(() => !document.getElementById('pwErr').classList.contains('hidden'));
  assert.equal(await page.textContent('#pwErr'), 'Wrong password, try again.');
  assert.equal(await page.inputValue('#pwInput'), '');
  assert.equal(await page.getAttribute('#pwInput', 'type'), 'password');
  await page.screenshot({ path: h.artifact('password-sheet.png') });
  await page.fill('#pwInput', 'SECRET');
  await page.click('#pwForm button[type="submit"]');
  await h.waitArchiveShown(page, 'locked.7z');
  assert.match(await page.textContent('#arcMeta'), /🔒 encrypted/);
  assert.deepEqual(listed, [null, 'nope', 'SECRET']);

  // Remembered: a preview needs no prompt.
  await page.dblclick('#rows tr:has(.txt:text-is("secret.txt"))');
  await page.waitForFunction(() => document.querySelector('#pvBody pre')?.textContent === 'the plans\n');
  assert.equal(await page.isHidden('#pwModal'), true);
});

test('cancel is quiet: no dialog, the view unchanged', async () => {
  await h.openThroughButton(page, host, path.join(dir, 'locked.7z'));
  await prompt();
  await page.click('#pwCancel');
  assert.equal(await page.isHidden('#pwModal'), true);
  await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
  assert.equal(await page.isHidden('#dlgModal'), true);
  assert.equal(await page.isVisible('#home'), true);
  // The failure the callers see.
  const failure = page.evaluate(() => withPassword('/x/y.7z', () => Promise.reject(makeError('?', 'need-password')))
    .then(() => null, (e) => [e.message, e.code]));
  await prompt();
  assert.equal(await page.textContent('#pwFor'), 'y.7z');
  await page.click('#pwCancel');
  assert.deepEqual(await failure, ['cancelled', 'cancelled']);
});

test('an empty password is sent as null and asks again with the error line', async () => {
  await h.openThroughButton(page, host, path.join(dir, 'locked.7z'));
  await prompt();
  await answer('');
  await page.waitForFunction(() => !document.getElementById('pwErr').classList.contains('hidden'));
  assert.deepEqual(listed, [null, null]);
  await answer('SECRET');
  await h.waitArchiveShown(page, 'locked.7z');
});

for (const name of ['aes.zip', 'zc.zip']) {
  test(`${name}: the listing opens, the preview asks`, async () => {
    await h.openThroughButton(page, host, path.join(dir, name));
    await h.waitArchiveShown(page, name);
    assert.equal(await page.isHidden('#pwModal'), true);
    assert.equal(await page.$$eval('#rows .lock', (l) => l.length), 1);
    await page.dblclick('#rows tr:has(.txt:text-is("secret.txt"))');
    await prompt();
    assert.equal(await errShown(), false);
    await answer('wrong');
    await page.waitForFunction(() => !document.getElementById('pwErr').classList.contains('hidden'));
    await answer('SECRET');
    await page.waitForFunction(() => document.querySelector('#pvBody pre')?.textContent === 'the plans\n');
  });
}

test('a cancelled prompt during a preview closes the panel', async () => {
  await h.openThroughButton(page, host, path.join(dir, 'aes.zip'));
  await h.waitArchiveShown(page, 'aes.zip');
  await page.dblclick('#rows tr:has(.txt:text-is("secret.txt"))');
  await prompt();
  await page.click('#pwCancel');
  await page.waitForSelector('#preview', { state: 'hidden' });
  assert.equal(await page.isHidden('#dlgModal'), true);
});

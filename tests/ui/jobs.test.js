// The job runner against real jobs: a compression that cannot finish while
// the test runs (256 GiB of sparse zeros into xz at level 9) is cancelled
// from the progress sheet; the test waits for states, never for time.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./harness');

let page;
let dir;
const sent = [];  // [command, args] of the back-end commands the page sent

h.useSession({
  prefix: 'hz-ui-jobs-',
  onPage: (s) => {
    ({ page, dir } = s);
    page.on('request', (r) => {
      const m = /\/ipc\/(\w+)$/.exec(r.url());
      if (m) sent.push([m[1], JSON.parse(r.postData())]);
    });
  },
});

test('a long job: the sheet, its figures, Cancel, a quiet cancelled end', async () => {
  const source = path.join(dir, 'zeros.bin');
  fs.writeFileSync(source, '');
  fs.truncateSync(source, 256 * 1024 ** 3);
  fs.mkdirSync(path.join(dir, 'out'));
  const dest = path.join(dir, 'out', 'zeros.bin.xz');
  const req = { sources: [source], dest, options: { format: 'xz', level: 9, threads: 1 }, split_mb: null };
  const outcome = page.evaluate((r) => runJob('Compressing zeros.bin', hz.invoke('start_compress', { req: r }))
    .then((res) => ['done', res], (e) => ['failed', e.message, e.code]), req);

  await page.waitForSelector('#progressModal:not(.hidden)');
  assert.equal(await page.textContent('#pTitle'), 'Compressing zeros.bin');
  // Two polls with progress give a speed.
  await page.waitForFunction(() => / of 256\u00a0GB · .+\/s/.test(document.getElementById('pStats').textContent));
  const pct = await page.textContent('#pPct');
  assert.match(pct, /^\d+%$/);
  assert.ok(parseInt(pct, 10) <= 99);
  assert.equal(await page.evaluate(() => typeof jobState.currentJob), 'number');
  await page.screenshot({ path: h.artifact('progress-sheet.png') });

  await page.click('#pCancel');
  assert.equal(await page.textContent('#pTitle'), 'Cancelling…');
  assert.equal(await page.isDisabled('#pCancel'), true);
  const end = await outcome;
  assert.equal(end[0], 'failed');
  assert.equal(end[2], 'cancelled');
  assert.equal(await page.isHidden('#progressModal'), true);
  assert.equal(await page.evaluate(() => jobState.currentJob), null);
  const id = sent.find(([cmd]) => cmd === 'cancel_job')[1].id;
  await h.waitFor(() => sent.some(([cmd, args]) => cmd === 'forget_job' && args.id === id));
  assert.equal(fs.existsSync(dest), false);
});

test('a failed start shows no sheet and forgets nothing', async () => {
  sent.length = 0;
  const end = await page.evaluate(() => runJob('Testing', hz.invoke('start_test', {}))
    .then(() => null, (e) => [typeof e, e && e.code]));
  assert.deepEqual(end, ['string', undefined]);
  assert.equal(await page.isHidden('#progressModal'), true);
  assert.deepEqual(sent.map(([cmd]) => cmd), ['start_test']);
});

test('a job id the back end does not know ends as "Job lost"', async () => {
  sent.length = 0;
  const end = await page.evaluate(() => runJob('Testing', Promise.resolve(987654321))
    .then(() => null, (e) => [e.message, e.code]));
  assert.deepEqual(end, ['Job lost', undefined]);
  await h.waitFor(() => sent.some(([cmd]) => cmd === 'forget_job'));
  assert.equal(await page.isHidden('#progressModal'), true);
});

test('a finished job gives its result and its duration', async () => {
  const source = path.join(dir, 'small.txt');
  fs.writeFileSync(source, 'small\n');
  const zip = path.join(dir, 'small.zip');
  h.run('zip', ['-q', zip, 'small.txt'], dir);
  const end = await page.evaluate((p) => runJob('Testing small.zip', hz.invoke('start_test', { path: p, password: null }))
    .then((r) => [typeof r, jobState.lastJobSeconds > 0]), zip);
  assert.deepEqual(end, ['object', true]);
  assert.equal(await page.isHidden('#progressModal'), true);
});

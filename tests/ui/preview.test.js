// The preview panel for each kind of entry, from an archive made with zip.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const h = require('./harness');

function makeFixtures(dir) {
  const tree = path.join(dir, 'tree');
  const long = Buffer.alloc(500000, 'abcdefghij\n');
  h.writeTree(tree, {
    'photo.png': h.pngBytes(64, 48),
    'broken.png': Buffer.from('not a png at all'),
    'tone.wav': h.wavBytes(),
    'paper.pdf': h.pdfBytes(),
    'bad.txt': Buffer.concat([Buffer.from('before '), Buffer.from([0xff, 0xfe, 0xc3]), Buffer.from(' after\n')]),
    'data.bin': Buffer.concat([Buffer.from('MZ'), Buffer.alloc(10), Buffer.from('tail')]),
    'nul.txt': Buffer.concat([Buffer.alloc(1000000, 'y'), Buffer.alloc(1)]).fill(0, 4000, 4001),
    'huge.dat': Buffer.alloc(3 * 1024 * 1024, 1),
    'long.txt': long,
    'a.txt': 'first\n',
    'b.txt': 'second\n',
  });
}

let page;
const fetched = [];  // entry names asked of preview_entry

h.useSession({
  prefix: 'hz-ui-preview-',
  fixtures: makeFixtures,
  setup: async (s) => {
    page = s.page;
    // The video comes from the browser's own recorder; then the archive.
    const tree = path.join(s.dir, 'tree');
    h.writeTree(tree, { 'clip.webm': await h.webmBytes(page) });
    h.run('zip', ['-qr', path.join(s.dir, 'kinds.zip'), '.'], tree);
    page.on('request', (r) => {
      if (r.url().endsWith('/ipc/preview_entry')) fetched.push(JSON.parse(r.postData()).entry);
    });
    await h.openThroughButton(page, s.host, path.join(s.dir, 'kinds.zip'));
    await h.waitArchiveShown(page, 'kinds.zip');
  },
});

async function previewOf(name) {
  await page.dblclick(`#rows tr:has(.txt:text-is("${name}"))`);
  await page.waitForFunction(() => document.getElementById('pvBody').textContent !== 'Loading…');
}

const body = () => page.textContent('#pvBody > :not(.tile)');
const foot = () => page.textContent('#pvSize');

test('image: shown from an object address, natural size in the foot', async () => {
  await previewOf('photo.png');
  await page.waitForFunction(() => document.getElementById('pvSize').textContent.includes('×'));
  assert.match(await page.getAttribute('#pvBody img', 'src'), /^blob:/);
  assert.match(await foot(), /^\d+\u00a0B · packed \d+\u00a0B · 64×48$/);
  assert.equal(await page.textContent('#pvName'), 'photo.png');
  assert.equal(await page.textContent('#pvFoot button'), 'Extract this file');
  await page.screenshot({ path: h.artifact('preview-image.png') });
});

test('a double click on an image while the panel is open fetches it once and shows one size', async () => {
  await previewOf('a.txt');
  fetched.length = 0;
  // Two clicks and a double click, each of which would preview the row.
  await page.dblclick('#rows tr:has(.txt:text-is("photo.png"))');
  await page.waitForFunction(() => document.getElementById('pvSize').textContent.includes('×') &&
    document.querySelector('#pvBody img')?.complete);
  assert.deepEqual(fetched, ['photo.png']);
  assert.match(await foot(), /^\d+\u00a0B · packed \d+\u00a0B · 64×48$/);
  assert.equal(await page.$$eval('#pvBody img', (i) => i.length), 1);
  await page.screenshot({ path: h.artifact('preview-image-dblclick.png') });
});

test('an image that cannot be decoded says so', async () => {
  await previewOf('broken.png');
  await page.waitForFunction(() => document.getElementById('pvBody').textContent === "This image can't be shown.");
});

test('audio and video: players with controls over object addresses', async () => {
  await previewOf('tone.wav');
  const audio = await page.$eval('#pvBody audio', (a) => [a.controls, a.autoplay, a.src.slice(0, 5)]);
  assert.deepEqual(audio, [true, true, 'blob:']);
  await page.waitForFunction(() => document.querySelector('#pvBody audio').duration > 0.9);
  await previewOf('clip.webm');
  const video = await page.$eval('#pvBody video', (v) => [v.controls, v.autoplay, v.src.slice(0, 5)]);
  assert.deepEqual(video, [true, true, 'blob:']);
  await page.waitForFunction(() => document.querySelector('#pvBody video').videoWidth === 96);
  await page.screenshot({ path: h.artifact('preview-video.png') });
});

test('pdf: an embedded frame over an object address', async () => {
  await previewOf('paper.pdf');
  assert.match(await page.getAttribute('#pvBody iframe', 'src'), /^blob:/);
  await page.screenshot({ path: h.artifact('preview-pdf.png') });
});

test('text: invalid UTF-8 shows as U+FFFD', async () => {
  await previewOf('bad.txt');
  const text = await page.textContent('#pvBody pre');
  assert.match(text, /^before \uFFFD+ after\n$/);
  await page.screenshot({ path: h.artifact('preview-text.png') });
});

test('text: a long entry shows its first 400 KB and a note', async () => {
  await previewOf('long.txt');
  const text = await page.textContent('#pvBody pre');
  assert.equal(text.length, 400000 + '\n\n… (preview shows the first 400 KB)'.length);
  assert.ok(text.endsWith('\n\n… (preview shows the first 400 KB)'));
});

test('binary: fetched, then no preview', async () => {
  for (const name of ['data.bin', 'nul.txt']) {
    fetched.length = 0;
    await previewOf(name);
    assert.equal(await body(), 'No preview for this file type.', name);
    assert.deepEqual([...new Set(fetched)], [name]);
  }
});

test('a large file of a kind without preview is not fetched', async () => {
  fetched.length = 0;
  await previewOf('huge.dat');
  assert.equal(await body(), 'No preview for this file type.');
  assert.equal(await foot(), '3.00\u00a0MB · packed ' + (await page.evaluate(() => fmtSize(nodeAt('huge.dat').packed))));
  assert.deepEqual(fetched, []);
});

test('a single click follows the selection while the panel is open; Escape closes it', async () => {
  await previewOf('a.txt');
  await page.click('#rows tr:has(.txt:text-is("b.txt"))');
  await page.waitForFunction(() => document.querySelector('#pvBody pre')?.textContent === 'second\n');
  await page.keyboard.press('Escape');
  assert.equal(await page.isHidden('#preview'), true);
  // With the panel closed, a click only selects.
  await page.click('#rows tr:has(.txt:text-is("a.txt"))');
  assert.equal(await page.isHidden('#preview'), true);
  await page.keyboard.press(' ');
  await page.waitForFunction(() => document.querySelector('#pvBody pre')?.textContent === 'first\n');
  await page.click('#pvClose');
  assert.equal(await page.isHidden('#preview'), true);
});

test('a preview the user moved past is dropped', async () => {
  // Hold the first answer back until the second preview is on screen.
  let release;
  const held = new Promise((r) => { release = r; });
  await page.route('**/ipc/preview_entry', async (route) => {
    if (JSON.parse(route.request().postData()).entry === 'a.txt') await held;
    await route.continue();
  });
  // Count the preview calls still out; once none is and the page has run
  // its microtasks, whatever the first answer did has been done.
  await page.evaluate(() => {
    const plain = window.call;
    window.previewsOut = 0;
    window.call = (cmd, args) => {
      const p = plain(cmd, args);
      if (cmd === 'preview_entry') {
        window.previewsOut++;
        p.finally(() => { window.previewsOut--; }).catch(() => {});
      }
      return p;
    };
  });
  await page.dblclick('#rows tr:has(.txt:text-is("a.txt"))');
  await page.dblclick('#rows tr:has(.txt:text-is("b.txt"))');
  await page.waitForFunction(() => document.querySelector('#pvBody pre')?.textContent === 'second\n');
  release();
  await page.waitForFunction(() => window.previewsOut === 0);
  assert.equal(await page.textContent('#pvBody pre'), 'second\n');
  assert.equal(await page.textContent('#pvName'), 'b.txt');
  await page.unroute('**/ipc/preview_entry');
});

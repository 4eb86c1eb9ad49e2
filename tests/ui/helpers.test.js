// The page's pure helpers, as one table run inside the page, plus the parts
// of the frame whose rules are easy to get subtly wrong: the progress
// sheet's three displays, the dialog's primary button, the toast timer.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./harness');

let page;
h.useSession({ onPage: (s) => { page = s.page; } });

const CASES = [
  ['fmtSize', [null], ''],
  ['fmtSize', [0], '0\u00a0B'],
  ['fmtSize', [1023], '1023\u00a0B'],
  ['fmtSize', [1024], '1.00\u00a0KB'],
  ['fmtSize', [1536], '1.50\u00a0KB'],
  ['fmtSize', [15360], '15.0\u00a0KB'],
  ['fmtSize', [153600], '150\u00a0KB'],
  ['fmtSize', [1048576], '1.00\u00a0MB'],
  ['fmtSize', [1024 ** 4 * 1024], '1024\u00a0TB'],
  ['fmtTime', [0.2], '1s'],
  ['fmtTime', [0], '0s'],
  ['fmtTime', [59.5], '60s'],
  ['fmtTime', [61], '1m 1s'],
  ['fmtTime', [125], '2m 5s'],
  ['fmtTime', [3600], '1h 0m'],
  // Rounded before the split: a carry goes into the larger unit.
  ['fmtTime', [59.99], '60s'],
  ['fmtTime', [60], '1m 0s'],
  ['fmtTime', [89.5], '1m 30s'],
  ['fmtTime', [119.4], '1m 59s'],
  ['fmtTime', [119.6], '2m 0s'],
  ['fmtTime', [3599.4], '59m 59s'],
  ['fmtTime', [3599.6], '1h 0m'],
  ['fmtTime', [3629.9], '1h 0m'],
  ['fmtTime', [3630], '1h 1m'],
  ['fmtTime', [7199.7], '2h 0m'],
  ['fmtTime', [86399.9], '24h 0m'],
  ['fmtTime', [-1], ''],
  ['fmtTime', [Infinity], ''],
  ['fmtTime', [NaN], ''],
  ['baseName', ['C:\\a\\b\\'], 'b'],
  ['baseName', ['/home/u/x.zip'], 'x.zip'],
  ['baseName', ['file.zip'], 'file.zip'],
  ['baseName', ['/'], '/'],
  ['dirName', ['file.zip'], 'file.zip'],
  ['dirName', ['/home/u/x.zip'], '/home/u'],
  ['dirName', ['/x.zip'], '/x.zip'],
  ['dirName', ['C:\\a\\b.zip'], 'C:\\a'],
  ['extOf', ['a.tar.gz'], 'gz'],
  ['extOf', ['Photo.JPG'], 'jpg'],
  ['extOf', ['README'], ''],
  ['extOf', ['a.b-c'], ''],
  ['extOf', ['.gitignore'], 'gitignore'],
  ['kindOf', ['README', false], 'txt'],
  ['kindOf', ['Makefile', false], 'txt'],
  ['kindOf', ['photo.JPG', false], 'img'],
  ['kindOf', ['data.bin', false], 'gen'],
  ['kindOf', ['x.tar.gz', false], 'arc'],
  ['kindOf', ['x.tar.gz', true], 'dir'],
  ['kindOf', ['movie.webm', false], 'vid'],
  ['kindOf', ['song.opus', false], 'aud'],
  ['kindOf', ['paper.pdf', false], 'pdf'],
  ['kindOf', ['sheet.csv', false], 'doc'],
  ['kindOf', ['main.cpp', false], 'code'],
  ['kindOf', ['LICENSE', false], 'txt'],
  ['esc', ['<img src=x onerror=alert(1)>'], '&lt;img src=x onerror=alert(1)&gt;'],
  ['esc', [`a&b"c'd`], 'a&amp;b&quot;c&#39;d'],
  ['esc', [42], '42'],
];

test('pure helpers', async () => {
  const got = await page.evaluate((cases) => cases.map(([fn, args]) => window[fn](...args)), CASES);
  CASES.forEach(([fn, args, want], i) => {
    assert.equal(got[i], want, `${fn}(${args.map((a) => JSON.stringify(a)).join(', ')})`);
  });
  // undefined does not cross into the page as an argument.
  assert.equal(await page.evaluate(() => fmtSize(undefined)), '');
});

// Every tenth of a second from 0 to 26 hours: each text is well formed (no
// 60 after a larger unit), within the rounding of its branch of the value,
// and never less than the text of a smaller value.
test('fmtTime over a sweep: no "60s" after minutes, no "60m" after hours, in order', async () => {
  const texts = await page.evaluate(() => Array.from({ length: 936001 }, (_, i) => fmtTime(i / 10)));
  let last = -1;
  texts.forEach((text, i) => {
    const s = i / 10;
    const m = /^(?:(\d+)s|(\d+)m (\d+)s|(\d+)h (\d+)m)$/.exec(text);
    assert.ok(m, `fmtTime(${s}) = ${JSON.stringify(text)}`);
    let value;
    if (m[1] !== undefined) {
      value = +m[1];
      assert.ok(value >= s && value - s < 1, `fmtTime(${s}) = ${text}`);
    } else if (m[2] !== undefined) {
      assert.ok(+m[3] < 60, `fmtTime(${s}) = ${text}`);
      value = +m[2] * 60 + +m[3];
      assert.ok(Math.abs(value - s) <= 0.5, `fmtTime(${s}) = ${text}`);
    } else {
      assert.ok(+m[5] < 60, `fmtTime(${s}) = ${text}`);
      value = +m[4] * 3600 + +m[5] * 60;
      assert.ok(Math.abs(value - s) <= 30, `fmtTime(${s}) = ${text}`);
    }
    assert.ok(value >= last, `fmtTime(${s}) = ${text} reads less than the value before`);
    last = value;
  });
});

test('icon tiles: folder outline, extension letters, colour by kind', async () => {
  const tiles = await page.evaluate(() =>
    [iconHtml('a', true), iconHtml('movie.webm'), iconHtml('x.jpeg'), iconHtml('README')].map(String));
  assert.match(tiles[0], /class="tile k-dir"><svg/);
  assert.match(tiles[1], /k-vid">WEBM</);
  assert.match(tiles[2], /k-img">JPEG</);
  assert.match(tiles[3], /k-txt"><\/span>/);
});

// Markup is written only through html``: every value put in is escaped,
// markup made by html (alone or in a list) goes in as it is, and the places
// that put markup into the page take nothing else.
test('markup: values are escaped, made markup is kept, plain strings are refused', async () => {
  const got = await page.evaluate(async () => {
    const name = `<img src=x onerror="alert(1)">&'`;
    const div = document.createElement('div');
    setHtml(div, html`<span title="${name}">${name}</span>`);
    const refused = (fn) => fn().then(() => 'taken', (e) => e instanceof TypeError);
    return {
      value: String(html`<td title="${name}">${name}</td>`),
      kept: String(html`<tr>${[html`<td>${'a<b'}</td>`, html`<td>${7}</td>`]}${html`<b>${'"q"'}</b>`}</tr>`),
      text: [div.firstChild.textContent, div.firstChild.title, div.querySelectorAll('img').length],
      setHtml: await refused(async () => setHtml(div, '<b>x</b>')),
      dlg: await refused(() => dlg('T', '<b>x</b>')),
      dlgShown: !document.getElementById('dlgModal').classList.contains('hidden'),
    };
  });
  const escaped = '&lt;img src=x onerror=&quot;alert(1)&quot;&gt;&amp;&#39;';
  assert.equal(got.value, `<td title="${escaped}">${escaped}</td>`);
  assert.equal(got.kept, '<tr><td>a&lt;b</td><td>7</td><b>&quot;q&quot;</b></tr>');
  assert.deepEqual(got.text, [`<img src=x onerror="alert(1)">&'`, `<img src=x onerror="alert(1)">&'`, 0]);
  assert.equal(got.setHtml, true);
  assert.equal(got.dlg, true);
  assert.equal(got.dlgShown, false);
});

// The page's script is served as its sections (ui/app/NN-name.js) joined
// byte for byte in the order of their numbers.
test('the served app.js is the sections joined in order', async () => {
  const dir = path.join(h.ROOT, 'ui', 'app');
  const names = fs.readdirSync(dir).filter((n) => n.endsWith('.js')).sort();
  assert.deepEqual(names.map((n) => n.replace(/^\d\d-|\.js$/g, '')),
    ['frame', 'jobs', 'view', 'flows', 'compress', 'launches', 'update', 'look', 'start-up']);
  const joined = names.map((n) => fs.readFileSync(path.join(dir, n), 'utf8')).join('');
  const served = await page.evaluate(() => fetch('/app.js').then((r) => r.text()));
  assert.equal(served, joined);
});

// The progress sheet for given job states: [state, done, total, speed,
// elapsed s, ms since start] -> [percentage, statistics, fill classes, width
// as the browser keeps it].
const PROGRESS = [
  [['running', 50, 100, 0, 0.5, 500], ['50%', '50\u00a0B of 100\u00a0B', '', '50%']],
  [['running', 999999, 1000000, 0, 1, 1000], ['99%', '977\u00a0KB of 977\u00a0KB', '', '99%']],
  [['running', 1, 3, 0, 0.5, 500], ['33%', '1\u00a0B of 3\u00a0B', '', '33.3%']],
  [['running', 512, 2048, 256, 1, 1000], ['25%', '512\u00a0B of 2.00\u00a0KB · 256\u00a0B/s', '', '25%']],
  [['running', 512, 2048, 256, 2, 2000], ['25%', '512\u00a0B of 2.00\u00a0KB · 256\u00a0B/s · 6s left', '', '25%']],
  [['running', 100, 100, 10, 65, 65000], ['Finishing…', 'Compressing the last part · 1m 5s so far', 'striped', '100%']],
  [['running', 5, 0, 0, 3, 3000], ['', '', 'indet', null]],
];

test('progress sheet displays', async () => {
  for (const [args, want] of PROGRESS) {
    const got = await page.evaluate((a) => {
      resetProgressSheet('T');
      drawProgress(...a);
      const fill = document.getElementById('pFill');
      return [document.getElementById('pPct').textContent, document.getElementById('pStats').textContent,
        ['striped', 'indet'].filter((c) => fill.classList.contains(c)).join(' '), fill.style.width];
    }, args);
    if (want[3] === null) want[3] = got[3];
    assert.deepEqual(got, want, JSON.stringify(args));
  }
});

test('a dialog with one button draws it primary and Enter in its body chooses it', async () => {
  const chosen = page.evaluate(() => dlg('Name', html`<input id="dlgField" type="text">`));
  await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'dlgField');
  assert.equal(await page.getAttribute('#dlgFoot button', 'class'), 'btn primary');
  await page.keyboard.press('Enter');
  assert.equal(await chosen, true);
  assert.equal(await page.isHidden('#dlgModal'), true);
});

test('a second toast replaces the first, buttons and all', async () => {
  await page.evaluate(() => {
    toast('first', [['A', () => {}], ['B', () => {}]], 60000);
    window.toastClicked = false;
    toast('second', [['Undo', () => { window.toastClicked = true; }]], 60000);
  });
  assert.equal(await page.textContent('#toastMsg'), 'second');
  assert.deepEqual(await page.$$eval('#toastActions button', (b) => b.map((x) => x.textContent)), ['Undo']);
  await page.click('#toastActions button');
  assert.equal(await page.evaluate(() => window.toastClicked), true);
  assert.equal(await page.isHidden('#toast'), true);
});

test('the bridge hands failures over as values: a text, a command error, an unknown name', async () => {
  const got = await page.evaluate(async () => {
    const failure = (p) => p.then(() => 'answered', (e) => e);
    return [
      await failure(hz.invoke('no_such_command', {})),
      await failure(hz.invoke('list_archive', {})),
      await failure(hz.invoke('list_archive', { path: '/no/such/archive.zip', password: null })),
      await call('list_archive', {}).catch((e) => [e instanceof Error, typeof e.message, e.code]),
    ];
  });
  assert.equal(got[0], 'unknown command: no_such_command');
  assert.equal(typeof got[1], 'string');
  assert.deepEqual(Object.keys(got[2]).sort(), ['code', 'message']);
  assert.deepEqual(got[3], [true, 'string', undefined]);
});

// The archive view against the real back end: open through the button and
// the native dialog, browse, search, sort, select, the open failures, a
// hostile entry name, both palettes and the small-screen layout.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./harness');

const HOSTILE = '<img src=x onerror=alert(1)>';

function makeFixtures(dir) {
  const tree = path.join(dir, 'tree');
  // Folders docs/ and docs/guide/ (names that sort naturally), an image, a
  // bigger file for the size order, names that differ in case and accents,
  // and a name that is markup.
  h.writeTree(tree, {
    'docs/readme.txt': 'hello\n',
    'docs/guide/ch1.txt': 'one\n',
    'docs/guide/ch2.txt': 'two\n',
    'docs/guide/ch10.txt': 'ten\n',
    'img/photo.png': h.pngBytes(40, 30),
    'big.bin': Buffer.alloc(300000, 7),
    'alpha.txt': 'a\n',
    'Zeta.txt': 'z\n',
    'Émile.txt': 'e\n',
    [HOSTILE]: 'x\n',
  });
  h.run('zip', ['-qr', path.join(dir, 'tree.zip'), '.'], tree);
  fs.writeFileSync(path.join(dir, 'notes.txt'), 'not an archive at all\n'.repeat(50));
  // A ZIP cut short: its central directory is gone.
  const zip = fs.readFileSync(path.join(dir, 'tree.zip'));
  fs.writeFileSync(path.join(dir, 'cut.zip'), zip.subarray(0, Math.floor(zip.length * 0.6)));
  // 12,000 files in one folder.
  const many = path.join(dir, 'many');
  fs.mkdirSync(path.join(many, 'flat'), { recursive: true });
  for (let i = 0; i < 12000; i++) fs.writeFileSync(path.join(many, 'flat', `f${i}.txt`), '');
  h.run('zip', ['-qr', path.join(dir, 'many.zip'), 'flat'], many);
  // ASCII names whose natural order differs from their code-unit order:
  // numbers of several lengths, leading zeros, marks and letter case (no
  // two names the collator holds equal, so the order is one).
  const names = ['a10.txt', 'a9.txt', 'a09b', 'A1b', 'a_1', 'a-1', 'a.1', 'a 1', 'a1', 'b', 'B2', '_x', 'y-', '.z',
    'x~', 'x!', '007', '8', '10', '1e3', "o'k", 'Zed', 'zee', 'z1z', 'z01zz', 'v1.10.2', 'v1.9.10', '$a', '(b)', '#c'];
  const named = path.join(dir, 'names');
  fs.mkdirSync(named);
  for (const n of names) fs.writeFileSync(path.join(named, n), '');
  h.run('zip', ['-q', path.join(dir, 'names.zip'), ...names], named);
  // Entries that name one path twice (the last one counts) and a path that
  // is both a file and a folder (the folder stays), in one folder.
  h.run('python3', ['-c', `
import sys, warnings, zipfile
warnings.simplefilter('ignore')
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for name, data in [('b.txt', 10), ('c/y.txt', 3), ('c/k', 5), ('c/', 0), ('c/k/m.txt', 7), ('c/y.txt', 4), ('b.txt', 20)]:
        z.writestr(name, b'x' * data)
`, path.join(dir, 'odd.zip')]);
  // 100,000 files in one folder, with sizes that vary.
  h.run('python3', ['-c', `
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED) as z:
    for i in range(100000):
        z.writestr(f"flat/file_{i}.txt", b"x" * (i * 7 % 50))
`, path.join(dir, 'big.zip')]);
}

let page;
let host;
const s = h.useSession({
  prefix: 'hz-ui-view-',
  perTest: true,
  fixtures: makeFixtures,
  onPage: (session) => {
    ({ page, host } = session);
  },
});

const arcPath = (name) => path.join(s.dir, name);

async function openTree() {
  await h.openThroughButton(page, host, arcPath('tree.zip'));
  await h.waitArchiveShown(page, 'tree.zip');
}

async function search(text) {
  await page.fill('#search', text);
  await page.waitForFunction((t) => arc.query === t.trim(), text);
}

const crumbs = () => page.$$eval('#crumbs > *', (els) => els.map((e) => e.textContent).join(''));

test('home view', async () => {
  assert.equal(await page.isVisible('#dropZone'), true);
  assert.equal(await page.isHidden('#archive'), true);
  assert.equal(await page.title(), 'Halvern Zip');
  await page.screenshot({ path: h.artifact('home-light.png') });
});

// Waits until the page's last window-title call set `title`.
function titleBecomes(title) {
  return h.waitFor(async () => {
    const sets = (await host.get('/test/calls')).filter((c) => c.cmd === 'shell.window.set_title');
    return sets.length > 0 && sets.at(-1).args.title === title;
  });
}

test('open through the button: dialog filter, head, title, rows', async () => {
  await openTree();
  const calls = await host.get('/test/calls');
  const open = calls.find((c) => c.cmd === 'shell.dialog.open');
  assert.deepEqual(open.args, {
    title: 'Open archive',
    multiple: false,
    filters: [
      { name: 'Archives', extensions: ['zip', '7z', 'rar', 'tar', 'gz', 'tgz', 'xz', 'txz', 'zst', 'bz2', 'tbz2', '001'] },
      { name: 'All files', extensions: ['*'] },
    ],
  });
  // The title is set after the listing is drawn: wait for the call.
  await titleBecomes('tree.zip - Halvern Zip');
  assert.equal(await page.textContent('#arcBadge'), 'ZIP');
  assert.match(await page.textContent('#arcMeta'), /^10 files · 29\d\u00a0KB → [\d.]+\u00a0KB · \d+% smaller$/);
  // Folders first, then files in natural, case- and accent-blind order.
  assert.deepEqual(await h.rowNames(page), ['docs', 'img', HOSTILE, 'alpha.txt', 'big.bin', 'Émile.txt', 'Zeta.txt']);
  const docs = await page.$$eval('#rows tr:first-child td', (td) => td.map((c) => c.textContent));
  assert.deepEqual(docs, ['docs', '4 items', docs[2], 'Folder']);
  await page.screenshot({ path: h.artifact('archive-light.png') });

  await page.click('#closeArc');
  assert.equal(await page.isVisible('#home'), true);
  await titleBecomes('Halvern Zip');
});

test('a cancelled open dialog changes nothing', async () => {
  await page.click('#homeOpen');
  const calls = await h.waitFor(async () => {
    const c = await host.get('/test/calls');
    return c.some((x) => x.cmd === 'shell.dialog.open') && c;
  });
  assert.equal(calls.filter((c) => c.cmd === 'shell.dialog.open').length, 1);
  await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
  assert.equal(await page.isVisible('#home'), true);
});

test('browse: double click, crumbs, Backspace, Enter', async () => {
  await openTree();
  await page.dblclick('#rows tr:has-text("docs")');
  await page.waitForFunction(() => arc.cwd === 'docs');
  assert.equal(await crumbs(), 'tree.zip›docs');
  assert.deepEqual(await h.rowNames(page), ['guide', 'readme.txt']);
  await page.dblclick('#rows tr:has-text("guide")');
  assert.deepEqual(await h.rowNames(page), ['ch1.txt', 'ch2.txt', 'ch10.txt']);
  await page.keyboard.press('Backspace');
  assert.equal(await page.evaluate(() => arc.cwd), 'docs');
  await page.click('#crumbs button[data-path=""]');
  assert.equal(await page.evaluate(() => arc.cwd), '');
  await page.click('#rows tr:has-text("img")');
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => arc.cwd), 'img');
  assert.equal(await page.evaluate(() => arc.sel.size), 0);
});

test('search: names at every depth with full paths; folder paths do not match', async () => {
  await openTree();
  await page.dblclick('#rows tr:has-text("img")');
  await search('CH1');
  assert.deepEqual(await h.rowNames(page), ['docs/guide/ch1.txt', 'docs/guide/ch10.txt']);
  assert.equal(await crumbs(), 'tree.zip›img›Search: “CH1”');
  await search('guide');
  assert.deepEqual(await h.rowNames(page), ['docs/guide']);
  await search('nothing-like-this');
  assert.equal(await page.isVisible('#emptyFolder'), true);
  assert.equal(await page.textContent('#emptyFolder'), 'Nothing here');
  await page.click('#crumbs button[data-path=""]');
  assert.equal(await page.inputValue('#search'), '');
  assert.equal(await page.isHidden('#emptyFolder'), true);
});

test('sort: each column, folders first in either direction', async () => {
  await openTree();
  // Folder sizes: img holds the PNG, docs four tiny texts; big.bin is the
  // biggest file and the other files are equal (tree order among them).
  await page.click('th[data-sort="size"]');
  assert.equal(await page.getAttribute('th[data-sort="size"]', 'class'), 'num sorted desc');
  let names = await h.rowNames(page);
  assert.deepEqual(names.slice(0, 3), ['img', 'docs', 'big.bin']);
  await page.click('th[data-sort="size"]');
  assert.equal(await page.getAttribute('th[data-sort="size"]', 'class'), 'num sorted asc');
  names = await h.rowNames(page);
  assert.deepEqual(names.slice(0, 2), ['docs', 'img']);
  assert.equal(names.at(-1), 'big.bin');
  // Another key starts descending: "Text" before "File".
  await page.click('th[data-sort="type"]');
  names = await h.rowNames(page);
  assert.deepEqual(names.slice(2, 5).sort(), ['Zeta.txt', 'alpha.txt', 'Émile.txt']);
  assert.deepEqual(names.slice(5).sort(), [HOSTILE, 'big.bin']);
  await page.click('th[data-sort="name"]');
  assert.equal(await page.getAttribute('th[data-sort="name"]', 'class'), 'sorted asc');
  assert.deepEqual(await h.rowNames(page), ['docs', 'img', HOSTILE, 'alpha.txt', 'big.bin', 'Émile.txt', 'Zeta.txt']);
  await page.click('th[data-sort="name"]');
  assert.deepEqual(await h.rowNames(page), ['img', 'docs', 'Zeta.txt', 'Émile.txt', 'big.bin', 'alpha.txt', HOSTILE]);
});

test('select: click, shift, ctrl, ctrl+A, Escape, Clear', async () => {
  await openTree();
  const sel = () => page.evaluate(() => [...arc.sel].sort());
  await page.click('#rows tr:nth-child(3)');
  assert.deepEqual(await sel(), [HOSTILE]);
  assert.equal(await page.textContent('#selInfo'), '1 selected');
  await page.click('#rows tr:nth-child(5)', { modifiers: ['Shift'] });
  assert.deepEqual(await sel(), [HOSTILE, 'alpha.txt', 'big.bin'].sort());
  await page.click('#rows tr:nth-child(4)', { modifiers: ['Control'] });
  assert.deepEqual(await sel(), [HOSTILE, 'big.bin'].sort());
  assert.equal(await page.$$eval('#rows tr.sel', (r) => r.length), 2);
  await page.keyboard.press('Escape');
  assert.deepEqual(await sel(), []);
  assert.equal(await page.isHidden('#selbar'), true);
  await page.keyboard.press('Control+a');
  assert.equal((await sel()).length, 7);
  assert.equal(await page.textContent('#selInfo'), '7 selected');
  await page.click('#clearSel');
  assert.deepEqual(await sel(), []);
});

test('12,000 entries in one folder: the list ends at 5,000 rows, Ctrl+A selects all', async () => {
  await h.openThroughButton(page, host, arcPath('many.zip'));
  await h.waitArchiveShown(page, 'many.zip');
  assert.equal(await page.textContent('#rows tr td:nth-child(2)'), '12000 items');
  await page.dblclick('#rows tr:first-child');
  await page.waitForFunction(() => arc.cwd === 'flat');
  assert.equal(await page.textContent('#rows tr:nth-child(3) .txt'), 'f2.txt');
  // Only the rows in view are in the table; scrolled to the end, the last
  // one is the 5,000th, flush with the bottom of the list.
  assert.ok((await page.$$eval('#rows tr', (r) => r.length)) < 100);
  await page.$eval('.tablewrap', (w) => { w.scrollTop = w.scrollHeight; });
  await page.waitForFunction(() => document.querySelector('#rows tr:last-child .txt').textContent === 'f4999.txt');
  assert.equal(await page.getAttribute('#rows tr:last-child', 'data-i'), '4999');
  const gap = await page.evaluate(() => document.querySelector('.tablewrap').getBoundingClientRect().bottom -
    document.querySelector('#rows tr:last-child').getBoundingClientRect().bottom);
  assert.ok(Math.abs(gap) < 2, `last row ${gap} px above the bottom`);
  await page.screenshot({ path: h.artifact('archive-5000th-row.png') });
  await page.keyboard.press('Control+a');
  assert.equal(await page.textContent('#selInfo'), '12000 selected');
});

test('name order of ASCII names is the collator\'s natural order', async () => {
  await h.openThroughButton(page, host, arcPath('names.zip'));
  await h.waitArchiveShown(page, 'names.zip');
  const expected = await page.evaluate(() => {
    const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });
    return arc.listing.entries.map((e) => e.path).sort(collator.compare);
  });
  const listed = () => page.evaluate(() => arc.items.map((n) => n.name));
  assert.deepEqual(await listed(), expected);
  const drawn = await h.rowNames(page);
  assert.deepEqual(drawn, expected.slice(0, drawn.length));
  await page.click('th[data-sort="name"]');
  assert.deepEqual(await listed(), expected.slice().reverse());
});

test('a path named twice is one row with the last sizes; a file that is also a folder is the folder', async () => {
  await h.openThroughButton(page, host, arcPath('odd.zip'));
  await h.waitArchiveShown(page, 'odd.zip');
  await page.evaluate(() => arc.index.ready);
  const rows = () => page.$$eval('#rows tr', (trs) => trs.map((tr) => tr.querySelector('.txt').textContent + ' ' + tr.cells[1].textContent));
  assert.deepEqual(await rows(), ['c 2 items', 'b.txt 20\u00a0B']);
  assert.equal(await page.textContent('#arcMeta').then((t) => t.split(' · ')[0]), '6 files');
  await page.dblclick('#rows tr:first-child');
  await page.waitForFunction(() => arc.cwd === 'c');
  assert.deepEqual(await rows(), ['k 1 items', 'y.txt 4\u00a0B']);
  // The same tree whether a folder is filled when first listed or by the
  // index's job: children in order of first appearance, sums of what is
  // listed.
  const trees = await page.evaluate(() => {
    const finish = (steps) => {
      let step;
      while (!(step = steps.next()).done);
      return step.value;
    };
    const shape = (node) => ({ name: node.name, dir: node.dir, size: node.size, count: node.count, kids: node.kids ? [...node.kids.values()].map(shape) : null });
    const listedFirst = finish(buildTree(arc.listing.entries));
    filledNow(listedFirst, listedFirst.root);
    filledNow(listedFirst, listedFirst.root.kids.get('c'));
    finish(indexSteps(makeIndex(listedFirst)));
    const byJob = finish(buildTree(arc.listing.entries));
    finish(indexSteps(makeIndex(byJob)));
    return [shape(listedFirst.root), shape(byJob.root)];
  });
  const file = (name, size) => ({ name, dir: false, size, count: 0, kids: null });
  const expected = {
    name: '', dir: true, size: 31, count: 3, kids: [
      file('b.txt', 20),
      { name: 'c', dir: true, size: 11, count: 2, kids: [
        file('y.txt', 4),
        { name: 'k', dir: true, size: 7, count: 1, kids: [file('m.txt', 7)] },
      ] },
    ],
  };
  assert.deepEqual(trees[0], expected);
  assert.deepEqual(trees[1], expected);
});

test('100,000 entries: searched, sorted by size, scrolled', async () => {
  await h.openThroughButton(page, host, arcPath('big.zip'));
  await h.waitArchiveShown(page, 'big.zip');
  assert.equal(await page.textContent('#arcMeta').then((t) => t.split(' · ')[0]), '100,000 files');
  await page.dblclick('#rows tr:first-child');
  await page.waitForFunction(() => arc.cwd === 'flat');
  assert.deepEqual((await h.rowNames(page)).slice(0, 3), ['file_0.txt', 'file_1.txt', 'file_2.txt']);
  await search('file_99');
  // file_99, file_990…file_999, file_9900…file_9999, file_99000…file_99999
  assert.equal(await page.evaluate(() => arc.items.length), 1 + 10 + 100 + 1000);
  assert.deepEqual((await h.rowNames(page)).slice(0, 3), ['flat/file_99.txt', 'flat/file_990.txt', 'flat/file_991.txt']);
  await page.click('th[data-sort="size"]');
  const sizes = await page.evaluate(() => arc.items.map((n) => n.size));
  assert.deepEqual(sizes, sizes.slice().sort((a, b) => b - a));
  assert.equal(await page.textContent('#rows tr:first-child td:nth-child(2)'), '49\u00a0B');
  assert.equal(await crumbs(), 'big.zip›flat›Search: “file_99”');
  await page.screenshot({ path: h.artifact('archive-100000-search-size.png') });
  // Halfway down the hits, the drawn rows are those in view.
  await page.$eval('.tablewrap', (w) => { w.scrollTop = w.scrollHeight / 2; });
  await page.waitForFunction(() => +document.querySelector('#rows tr').dataset.i > 400);
  await page.screenshot({ path: h.artifact('archive-100000-scrolled.png') });
  await page.keyboard.press('Control+a');
  assert.equal(await page.textContent('#selInfo'), '1111 selected');
});

test('a hostile entry name shows as text', async () => {
  await openTree();
  const cell = page.locator('#rows tr', { hasText: HOSTILE });
  assert.equal(await cell.locator('.txt').textContent(), HOSTILE);
  assert.equal(await page.$$eval('#rows img, #crumbs img, #pvBody img', (i) => i.length), 0);
  await search('onerror');
  assert.equal(await crumbs(), 'tree.zip›Search: “onerror”');
  await cell.first().dblclick();
  await page.waitForFunction(() => document.getElementById('pvBody').textContent.includes('x'));
  assert.equal(await page.textContent('#pvName'), HOSTILE);
});

test('"Not an archive" offers to compress it', async () => {
  await openTree();
  await h.openThroughButton(page, host, arcPath('notes.txt'));
  await page.waitForSelector('#dlgModal:not(.hidden)');
  assert.equal(await page.textContent('#dlgTitle'), 'Not an archive');
  assert.equal(await page.textContent('#dlgBody'),
    "notes.txt isn't an archive Halvern Zip can open. Do you want to compress it instead?");
  assert.deepEqual(await page.$$eval('#dlgFoot button', (b) => b.map((x) => [x.textContent, x.classList.contains('primary')])),
    [['Cancel', false], ['Compress it', true]]);
  await page.click('#dlgFoot button:has-text("Cancel")');
  assert.equal(await page.textContent('#arcName'), 'tree.zip');
  assert.equal(await page.isHidden('#dlgModal'), true);
});

test('"Couldn\'t open the archive" with Repair for a damaged archive', async () => {
  await h.openThroughButton(page, host, arcPath('cut.zip'));
  await page.waitForSelector('#dlgModal:not(.hidden)');
  assert.equal(await page.textContent('#dlgTitle'), "Couldn't open the archive");
  assert.notEqual((await page.textContent('#dlgBody')).trim(), '');
  assert.deepEqual(await page.$$eval('#dlgFoot button', (b) => b.map((x) => [x.textContent, x.classList.contains('primary')])),
    [['Close', false], ['Repair', true]]);
  await page.click('#dlgFoot button:has-text("Close")');
  assert.equal(await page.isVisible('#home'), true);
});

test('"Couldn\'t open the archive" for a missing file has only Close', async () => {
  await h.openThroughButton(page, host, arcPath('gone.zip'));
  await page.waitForSelector('#dlgModal:not(.hidden)');
  assert.equal(await page.textContent('#dlgTitle'), "Couldn't open the archive");
  assert.deepEqual(await page.$$eval('#dlgFoot button', (b) => b.map((x) => [x.textContent, x.classList.contains('primary')])),
    [['Close', true]]);
  await page.click('#dlgFoot button');
});

test('dark palette', async () => {
  await s.reopen({ colorScheme: 'dark' });
  const colours = () => page.evaluate(() => [getComputedStyle(document.body).backgroundColor,
    getComputedStyle(document.body).color, getComputedStyle(document.documentElement).colorScheme]);
  assert.deepEqual(await colours(), ['rgb(21, 20, 19)', 'rgb(242, 239, 235)', 'dark']);
  await page.screenshot({ path: h.artifact('home-dark.png') });
  await openTree();
  await page.click('#rows tr:nth-child(4)');
  assert.equal(await page.$eval('#rows tr.sel', (r) => getComputedStyle(r).backgroundColor), 'rgb(58, 38, 20)');
  await page.screenshot({ path: h.artifact('archive-dark.png') });
});

test('680 px: a double click opens the row once, a single click still opens', async () => {
  await s.reopen({ viewport: { width: 680, height: 640 } });
  await openTree();
  // docs lists the folder guide first, under the pointer once docs is open:
  // the double click's second click lands on it.
  await page.dblclick('#rows tr:has(.txt:text-is("docs"))');
  assert.equal(await page.evaluate(() => arc.cwd), 'docs');
  assert.equal(await crumbs(), 'tree.zip›docs');
  assert.deepEqual(await h.rowNames(page), ['guide', 'readme.txt']);
  assert.equal(await page.evaluate(() => arc.sel.size), 0);
  await page.screenshot({ path: h.artifact('archive-680-after-dblclick.png') });
  await page.click('#rows tr:has(.txt:text-is("guide"))');
  assert.equal(await page.evaluate(() => arc.cwd), 'docs/guide');
  assert.deepEqual(await h.rowNames(page), ['ch1.txt', 'ch2.txt', 'ch10.txt']);
  // Two single clicks in a row, each one opening.
  await page.click('#crumbs button[data-path=""]');
  await page.click('#rows tr:has(.txt:text-is("docs"))');
  await page.click('#rows tr:has(.txt:text-is("guide"))');
  assert.equal(await page.evaluate(() => arc.cwd), 'docs/guide');
});

test('700 px layout: icon-only top bar, two columns, a click opens the row', async () => {
  await s.reopen({ viewport: { width: 700, height: 640 } });
  await openTree();
  assert.equal(await page.isHidden('#openBtn .lbl'), true);
  assert.deepEqual(await page.$eval('#openBtn', (b) => [b.offsetWidth, b.offsetHeight]), [38, 38]);
  assert.equal(await page.isHidden('th[data-sort="packed"]'), true);
  assert.equal(await page.isHidden('#rows tr:first-child td.type'), true);
  await page.screenshot({ path: h.artifact('archive-700.png') });
  // Nothing selected: a click opens the folder.
  await page.click('#rows tr:has-text("docs")');
  assert.equal(await page.evaluate(() => arc.cwd), 'docs');
  assert.equal(await page.evaluate(() => arc.sel.size), 0);
  // With a selection, clicks toggle.
  await page.keyboard.press('Control+a');
  await page.click('#rows tr:has-text("readme.txt")');
  assert.deepEqual(await page.evaluate(() => [...arc.sel]), ['docs/guide']);
  await page.click('#rows tr:has-text("readme.txt")');
  assert.deepEqual(await page.evaluate(() => [...arc.sel].sort()), ['docs/guide', 'docs/readme.txt']);
  // Preview covers the window.
  await page.keyboard.press('Escape');
  await page.click('#rows tr:has-text("readme.txt")');
  await page.waitForFunction(() => document.getElementById('pvBody').textContent.includes('hello'));
  assert.deepEqual(await page.$eval('#preview', (p) => [p.offsetWidth, p.offsetHeight]), [700, 640]);
});

// The page's layout where it must hold at every window size, looked at and
// measured: the toast after a compression stays on one line, the compress
// sheet's buttons stay in view, a folder's item count fits its cell, a size
// stays on one line with its unit, the archive head wraps on a narrow window,
// the padlock of an encrypted archive is drawn, and every format badge's
// text stays inside its square, in both palettes.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const h = require('./harness');

const LONG_NAME = 'walkthrough-photos-of-the-summer-2024.zip';

function makeFixtures(dir) {
  const tree = path.join(dir, 'tree');
  h.writeTree(tree, {
    'notes.txt': 'some notes to compress, line after line\n'.repeat(400),
    'photos/a.png': h.pngBytes(8, 8),
  });
  h.run('zip', ['-qr', path.join(dir, LONG_NAME), '.'], tree);
  h.run('zip', ['-qr', '-P', 'secret', path.join(dir, 'locked.zip'), '.'], tree);
  h.run('bsdtar', ['--zstd', '-cf', path.join(dir, 'bundle.tar.zst'), '.'], tree);
  // Folders of 12,000 and of 100,000 empty files, beside a small one.
  h.run('python3', ['-c', `
import sys, zipfile
for name, folders in [(sys.argv[1], [('few', 3), ('flat', 12000)]), (sys.argv[2], [('huge', 100000)])]:
    with zipfile.ZipFile(name, 'w', zipfile.ZIP_STORED) as z:
        for folder, n in folders:
            for i in range(n):
                z.writestr(f"{folder}/f{i}.txt", b"")
        z.writestr("readme.txt", b"x" * 27000)
`, path.join(dir, 'counts.zip'), path.join(dir, 'huge.zip')]);
}

// The formats as the back end names them, and the file names that carry them.
const FORMATS = ['zip', '7z', 'rar', 'tar', 'tar-gz', 'tar-xz', 'tar-zst', 'tar-bz2', 'gz', 'xz', 'zst', 'bz2'];

let page;
let host;
const s = h.useSession({
  prefix: 'hz-ui-layout-',
  fixtures: makeFixtures,
  onPage: async (session) => {
    ({ page, host } = session);
    await h.watchToasts(page);
  },
});

const at = (name) => path.join(s.dir, name);

async function openArchive(name) {
  await h.openThroughButton(page, host, at(name));
  await h.waitArchiveShown(page, name);
}

// Where each text line of a badge lies against the badge's square: the
// rectangles of the text's lines and of the square, in page pixels.
function badgeBoxes(selector) {
  return page.$$eval(selector, (badges) => badges.map((b) => {
    const range = document.createRange();
    range.selectNodeContents(b);
    const box = b.getBoundingClientRect();
    const lines = Array.from(range.getClientRects()).filter((r) => r.width > 0);
    return {
      text: b.textContent,
      box: { left: box.left, right: box.right, top: box.top, bottom: box.bottom, width: box.width, height: box.height },
      lines: lines.map((r) => ({ left: r.left, right: r.right, top: r.top, bottom: r.bottom })),
      overflows: b.scrollWidth > b.clientWidth || b.scrollHeight > b.clientHeight,
    };
  }));
}

function assertInside(badges, where) {
  for (const b of badges) {
    assert.equal(b.overflows, false, `${where} ${b.text}: the text overflows`);
    for (const l of b.lines) {
      assert.ok(l.left >= b.box.left && l.right <= b.box.right && l.top >= b.box.top && l.bottom <= b.box.bottom,
        `${where} ${b.text}: a line of the text leaves the badge (${JSON.stringify(l)} in ${JSON.stringify(b.box)})`);
    }
  }
}

// The twelve head badges side by side in one strip over the page, each made
// as the archive view makes its own.
async function drawBadgeStrip() {
  await page.evaluate((formats) => {
    const strip = document.createElement('div');
    strip.id = 'badgeStrip';
    strip.style.cssText = 'position:fixed;left:0;top:0;z-index:60;display:flex;gap:12px;padding:16px;background:var(--bg)';
    for (const f of formats) {
      const b = document.createElement('div');
      b.className = 'fmtbadge';
      setBadge(b, badgeText(f));
      strip.appendChild(b);
    }
    document.body.appendChild(strip);
  }, FORMATS);
}

async function fillRecent() {
  const names = FORMATS.map((f) => 'archive.' + f.replace('-', '.'));
  await page.evaluate((paths) => {
    localStorage.setItem('recent', JSON.stringify(paths));
    goHome();
  }, names.map(at));
}

test('the toast after a compression stays on one line, centred, at most the window less 32', async () => {
  await page.setViewportSize({ width: 1080, height: 700 });
  await host.post('/test/dialog-answers', [[at('tree')]]);
  await page.click('#newBtn');
  await page.waitForSelector('#compressModal:not(.hidden)');
  await page.click('#formatGrid [data-fmt="zip"]');
  await page.waitForFunction(() => document.getElementById('destPath').value.endsWith('.zip'));
  await page.click('#cGo');
  await h.waitToast(page, /^Created /);
  await page.screenshot({ path: h.artifact('toast-after-compression.png'), animations: 'disabled' });
  for (const width of [1080, 400]) {
    await page.setViewportSize({ width, height: 700 });
    const m = await page.evaluate(() => {
      const box = document.getElementById('toast').getBoundingClientRect();
      const msg = document.getElementById('toastMsg');
      const buttons = Array.from(document.querySelectorAll('#toastActions button'), (b) => b.getBoundingClientRect());
      return {
        left: box.left, right: innerWidth - box.right, width: box.width, height: box.height,
        msgLines: msg.getClientRects().length, msgHeight: msg.getBoundingClientRect().height,
        lineHeight: parseFloat(getComputedStyle(msg).lineHeight),
        buttonHeights: buttons.map((b) => b.height),
      };
    });
    assert.ok(m.width <= width - 32, `toast ${m.width} wide in a ${width} window`);
    assert.ok(Math.abs(m.left - m.right) <= 1, `toast not centred: ${m.left} / ${m.right}`);
    assert.equal(m.msgLines, 1);
    assert.ok(m.msgHeight <= m.lineHeight + 1, `the message takes ${m.msgHeight} px, more than one line`);
    assert.deepEqual(m.buttonHeights, [28, 28]);
    assert.equal(m.height, 48, 'padding 10 around one 28-pixel row');
  }
  await page.screenshot({ path: h.artifact('toast-narrow.png'), animations: 'disabled' });
  await page.evaluate(() => hideToast());
});

test('the compress sheet keeps its buttons in view; only its body scrolls', async () => {
  const cases = [[1080, 700, 'compress-sheet-1080x700-zip.png'], [380, 480, 'compress-sheet-380x480-zip.png']];
  for (const [width, height, shot] of cases) {
    await page.setViewportSize({ width, height });
    await host.post('/test/dialog-answers', [[at('tree'), at(LONG_NAME)]]);
    await page.click('#newBtn');
    await page.waitForSelector('#compressModal:not(.hidden)');
    await page.click('#formatGrid [data-fmt="zip"]');
    await page.waitForSelector('#zstdRow:not(.hidden)');
    const m = await page.evaluate(() => {
      const rect = (id) => document.getElementById(id).getBoundingClientRect();
      const body = document.querySelector('#compressModal .sheetbody');
      return { go: rect('cGo'), cancel: rect('cCancel'), scrolls: body.scrollHeight > body.clientHeight };
    });
    for (const b of [m.go, m.cancel]) {
      assert.ok(b.top >= 0 && b.bottom <= height && b.left >= 0 && b.right <= width,
        `a foot button lies outside the ${width}×${height} window: ${JSON.stringify(b)}`);
    }
    if (height === 480) assert.equal(m.scrolls, true, 'the body scrolls in the smallest window');
    await page.screenshot({ path: h.artifact(shot), animations: 'disabled' });
    await page.click('#cCancel');
  }
});

// Where a text lies in its cell or line: the rectangles of its line boxes
// (a range over the text from the first match of `match` on, or all of it)
// and the box the cell leaves for its content. Found and measured in one
// step, so that no redraw of the rows comes between.
function textFit(selector, match) {
  return page.evaluate(([sel, m]) => Array.from(document.querySelectorAll(sel), (el) => {
    const node = el.firstChild;
    const at = m === null ? 0 : node.data.search(new RegExp(m));
    const range = document.createRange();
    range.setStart(node, at);
    range.setEnd(node, node.data.length);
    const box = el.getBoundingClientRect();
    const css = getComputedStyle(el);
    const left = box.left + parseFloat(css.paddingLeft);
    const right = box.right - parseFloat(css.paddingRight);
    const lines = Array.from(range.getClientRects()).filter((r) => r.width > 0);
    return {
      text: node.data.slice(at),
      lines: lines.length,
      inside: lines.every((r) => r.left >= left - 0.5 && r.right <= right + 0.5),
      overflows: el.scrollWidth > el.clientWidth,
      cellWidth: box.width,
    };
  }), [selector, match]);
}

// Gives the window a new width and waits until the page has had its resize
// event (dispatched with the next frame) and drawn.
async function resize(width, height = 700) {
  await page.setViewportSize({ width, height });
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

test('a folder\'s item count fits its Size cell in full at every window width', async () => {
  await s.reopen({ viewport: { width: 1080, height: 700 } });
  await openArchive(LONG_NAME);
  assert.equal(await page.$eval('#files col.c-size', (c) => c.getBoundingClientRect().width), 100,
    'small counts leave the column 100 wide');
  for (const [name, counts] of [['counts.zip', ['3 items', '12000 items']], ['huge.zip', ['100000 items']]]) {
    await openArchive(name);
    for (const width of [1080, 700, 420, 380]) {
      await resize(width);
      const cells = (await textFit('#rows td.num:not(.packed)', null)).filter((c) => c.text.endsWith(' items'));
      assert.deepEqual(cells.map((c) => c.text), counts);
      for (const c of cells) {
        assert.ok(c.lines === 1 && c.inside && !c.overflows,
          `${name} at ${width} px: "${c.text}" is cut in its ${c.cellWidth}-pixel cell (${JSON.stringify(c)})`);
      }
    }
  }
});

for (const colorScheme of ['light', 'dark']) {
  test(`counts and sizes keep their units, looked at in the archive and the compress sheet (${colorScheme})`, async () => {
    await s.reopen({ colorScheme, viewport: { width: 1080, height: 700 } });
    await openArchive('counts.zip');
    for (const width of [1080, 420]) {
      await resize(width);
      await page.screenshot({ path: h.artifact(`counts-${width}-${colorScheme}.png`) });
    }
    for (const width of [1080, 420, 380]) {
      await resize(width);
      await host.post('/test/dialog-answers', [[at('tree'), at(LONG_NAME), at('counts.zip')]]);
      await page.click('#newBtn');
      await page.waitForSelector('#compressModal:not(.hidden)');
      await page.waitForFunction(() => / · .+B$/.test(document.getElementById('cSummary').textContent));
      // The summary ends in the sources' total size.
      const [summary] = await textFit('#cSummary', '[\\d.]+\\s\\S*B$');
      assert.match(summary.text, /^[\d.]+\u00a0[KM]?B$/);
      assert.equal(summary.lines, 1, `at ${width} px the size "${summary.text}" is split over ${summary.lines} lines`);
      const chips = await textFit('#sources .chip .muted', null);
      for (const c of chips) assert.equal(c.lines, 1, `at ${width} px a chip's size "${c.text}" is split`);
      if (width !== 380) await page.screenshot({ path: h.artifact(`compress-summary-${width}-${colorScheme}.png`) });
      await page.click('#cCancel');
    }
  });
}

test('at 400 pixels the archive head wraps and the name takes up to 70% of the width', async () => {
  await page.setViewportSize({ width: 400, height: 700 });
  await openArchive(LONG_NAME);
  const m = await page.evaluate(() => {
    const rect = (id) => document.getElementById(id).getBoundingClientRect();
    return { name: rect('arcName'), meta: rect('arcMeta'), extract: rect('extractAll'), close: rect('closeArc') };
  });
  assert.ok(m.extract.top >= m.meta.bottom, 'the actions wrap below the name and summary');
  assert.ok(m.name.width >= 0.69 * 400 && m.name.width <= 0.7 * 400 + 1, `name ${m.name.width} wide`);
  assert.ok(m.close.right <= 400, 'the actions stay inside the window');
  await page.screenshot({ path: h.artifact('archive-400px.png'), animations: 'disabled' });
  await page.setViewportSize({ width: 1080, height: 700 });
  const wide = await page.evaluate(() => ({
    name: document.getElementById('arcName').getBoundingClientRect(),
    extract: document.getElementById('extractAll').getBoundingClientRect(),
  }));
  assert.ok(wide.extract.top < wide.name.bottom, 'on a wide window the head stays on one line');
});

test('an encrypted archive: the padlock in the summary', async () => {
  await page.setViewportSize({ width: 1080, height: 700 });
  await openArchive('locked.zip');
  assert.match(await page.textContent('#arcMeta'), / · 🔒 encrypted$/);
  await page.screenshot({ path: h.artifact('encrypted-badge.png'), clip: { x: 0, y: 50, width: 700, height: 80 } });
});

for (const colorScheme of ['light', 'dark']) {
  test(`every format badge fits its square (${colorScheme})`, async () => {
    await s.reopen({ colorScheme, viewport: { width: 1080, height: 700 } });
    await openArchive('bundle.tar.zst');
    assert.equal(await page.textContent('#arcBadge'), 'TAR.ZST');
    assertInside(await badgeBoxes('#arcBadge'), 'head');
    await page.screenshot({ path: h.artifact(`badge-head-tar-zst-${colorScheme}.png`), clip: { x: 0, y: 50, width: 500, height: 80 } });

    await drawBadgeStrip();
    const strip = await badgeBoxes('#badgeStrip .fmtbadge');
    assert.deepEqual(strip.map((b) => b.text),
      ['ZIP', '7Z', 'RAR', 'TAR', 'TAR.GZ', 'TAR.XZ', 'TAR.ZST', 'TAR.BZ2', 'GZ', 'XZ', 'ZST', 'BZ2']);
    for (const b of strip) assert.deepEqual([b.box.width, b.box.height], [44, 44], b.text);
    assertInside(strip, 'head');
    const box = await page.evaluate(() => document.getElementById('badgeStrip').getBoundingClientRect().toJSON());
    await page.screenshot({ path: h.artifact(`badges-${colorScheme}.png`), clip: box });
    await page.evaluate(() => document.getElementById('badgeStrip').remove());

    await page.setViewportSize({ width: 1080, height: 1000 });
    await fillRecent();
    const recent = await badgeBoxes('#recentList .badge');
    assert.deepEqual(recent.map((b) => b.text), ['ZIP', '7Z', 'RAR', 'TAR', 'GZ', 'XZ', 'ZST', 'BZ2', 'GZ', 'XZ', 'ZST', 'BZ2']);
    assertInside(recent, 'recent');
    await page.screenshot({ path: h.artifact(`badges-recent-${colorScheme}.png`), fullPage: true });
  });
}

test('every file tile keeps its letters inside, four-letter kinds included', async () => {
  await s.reopen({ viewport: { width: 1080, height: 700 } });
  const names = ['clip.webm', 'font.woff', 'song.flac', 'page.html', 'movie.mpeg', 'data.json', 'a.txt', 'b.mkv'];
  await page.evaluate((list) => {
    const strip = document.createElement('div');
    strip.id = 'tileStrip';
    strip.style.cssText = 'position:fixed;left:0;top:0;z-index:60;display:flex;gap:8px;padding:12px;background:var(--bg)';
    setHtml(strip, html`${list.map((n) => iconHtml(n, false))}`);
    document.body.appendChild(strip);
  }, names);
  const tiles = await badgeBoxes('#tileStrip .tile');
  assert.deepEqual(tiles.map((t) => t.text), ['WEBM', 'WOFF', 'FLAC', 'HTML', 'MPEG', 'JSON', 'TXT', 'MKV']);
  assertInside(tiles, 'tile');
  const box = await page.evaluate(() => document.getElementById('tileStrip').getBoundingClientRect().toJSON());
  await page.screenshot({ path: h.artifact('file-tiles.png'), clip: box });
  await page.evaluate(() => document.getElementById('tileStrip').remove());
});

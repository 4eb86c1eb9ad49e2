// Benchmark of the archive view on a 100,000-entry listing, in Chromium
// through the loopback test host (one run, figures printed, nothing
// asserted). For each layout (100 folders of 1,000 files; one folder of
// 100,000 files) it drives the page as a user would and prints, per action,
// the time until the result is drawn (the next frame after the action, or
// after the index it waits for) and
// the longest main-thread task meanwhile (the browser's long-task entries;
// "-" when no task took 50 ms or more):
//   list         the list_archive command alone
//   open         openArchive, from the listing's answer to the first rows
//                drawn (the listing and its parsing are "list")
//   enter        a double click on the biggest folder
//   sort size    a click on the Size header
//   sort name    a click on the Name header (back to name order)
//   select all   Ctrl+A, then Escape
//   search all   a query that matches every file
//   sort hits    a click on the Size header while searching
//   search some  a query that matches about a tenth of the files
//   up           Backspace back to the root (no query)
//
// Needs the built host (build/tests/ui/hz-ui-host, or HZ_BUILD_DIR) and the
// browser tests' npm packages (scripts/setup). Run: node bench/ui/view_bench.js
'use strict';

const path = require('node:path');
const fs = require('node:fs');
const h = require('../../tests/ui/harness');

const ENTRIES = 100000;

// Writes a ZIP of `ENTRIES` empty-ish entries with Python's zipfile (far
// quicker than 100,000 files on disk for zip to read).
function makeZip(file, folders) {
  const per = ENTRIES / folders;
  const script = `
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED) as z:
    for d in range(${folders}):
        for i in range(${per}):
            name = (f"dir{d:03}/" if ${folders} > 1 else "flat/") + f"file_{i}_{d}.txt"
            z.writestr(name, b"x" * ((i * 7 + d) % 50))
`;
  h.run('python3', ['-c', script, file]);
}

// Runs in the page: every action through the page's own handlers.
async function measure(page, archive) {
  return page.evaluate(async (p) => {
    const longTasks = [];
    new PerformanceObserver((list) => longTasks.push(...list.getEntries())).observe({ type: 'longtask', buffered: true });
    const drawn = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    const settle = () => new Promise((r) => setTimeout(r, 150));
    const out = [];
    // Times fn (sync or async) from `start` (default: its call) to the
    // frame after it, and finds the longest task in that span (with a
    // `start`, the longest that began after it: the task that parsed the
    // listing is the listing's).
    const time = async (action, fn, start) => {
      await settle();
      const t0 = performance.now();
      await fn();
      // A change that waits for the index's slices is drawn when they end.
      if (arc.waiting) await arc.index.ready;
      await drawn();
      const t1 = performance.now();
      await settle();
      const from = start ? start() : t0;
      let longest = 0;
      for (const e of longTasks) {
        const inside = start ? e.startTime >= from : e.startTime + e.duration > from;
        if (inside && e.startTime < t1) longest = Math.max(longest, e.duration);
      }
      out.push({ action, ms: Math.round(t1 - from), longest: longest ? Math.round(longest) : '-' });
    };
    const click = (el) => el.dispatchEvent(new MouseEvent('click', { bubbles: true }));
    const key = (k, ctrl) => document.dispatchEvent(new KeyboardEvent('keydown', { key: k, ctrlKey: !!ctrl, bubbles: true }));
    const header = (k) => document.querySelector(`#files th[data-sort="${k}"]`);
    const searchFor = (q) => {
      arc.query = q;
      renderRows();
    };

    await time('list', () => call('list_archive', { path: p, password: null }));
    // The listing's answer, seen through the page's command wrapper.
    let listed = null;
    const plain = window.call;
    window.call = async (cmd, args) => {
      const answer = await plain(cmd, args);
      if (cmd === 'list_archive') listed = performance.now();
      return answer;
    };
    await time('open', () => openArchive(p), () => listed);
    window.call = plain;
    if (listed === null) throw new Error('the listing was not seen');
    if (!document.querySelector('#rows tr')) throw new Error('no row drawn');
    // The biggest folder: the one with the highest count.
    const biggest = arc.items.reduce((a, b) => (b.count > a.count ? b : a));
    const row = [...document.querySelectorAll('#rows tr')].find((tr) => tr.querySelector('.txt').textContent === biggest.name);
    await time('enter', () => row.dispatchEvent(new MouseEvent('dblclick', { bubbles: true })));
    await time('sort size', () => click(header('size')));
    await time('sort name', () => click(header('name')));
    await time('select all', () => key('a', true));
    const selected = arc.sel.size;
    key('Escape');
    await time('search all', () => searchFor('txt'));
    const allHits = arc.items.length;
    await time('sort hits', () => click(header('size')));
    click(header('name'));
    await time('search some', () => searchFor('_5'));
    const someHits = arc.items.length;
    searchFor('');
    await time('up', () => key('Backspace'));
    return { out, selected, allHits, someHits, rows: document.querySelectorAll('#rows tr').length };
  }, archive);
}

(async () => {
  const dir = h.tempDir('hz-ui-bench-');
  const host = await h.startHost();
  const browser = await h.launchBrowser();
  try {
    for (const [label, folders] of [['100 folders x 1000', 100], ['1 folder x 100000', 1]]) {
      const file = path.join(dir, `bench-${folders}.zip`);
      makeZip(file, folders);
      const { page, context } = await h.openPage(browser, host);
      const r = await measure(page, file);
      console.log(`${label} (${ENTRIES} entries; selected ${r.selected}, hits ${r.allHits} / ${r.someHits}, rows drawn ${r.rows})`);
      console.log('  action        ms   longest task ms');
      for (const { action, ms, longest } of r.out) console.log(`  ${action.padEnd(12)}${String(ms).padStart(6)}   ${longest}`);
      await context.close();
    }
  } finally {
    await browser.close();
    await host.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
})().catch((e) => {
  console.error(e);
  process.exit(1);
});

// Benchmark of the archive view on a 100,000-entry listing, in Chromium
// through the loopback test host (one run, figures printed, nothing
// asserted). For each layout (100 folders of 1,000 files; one folder of
// 100,000 files) it times, inside the page:
//   open    openArchive until the first row is drawn (listing included)
//   list    the list_archive command alone
//   view    buildTree + renderRows on the listing already fetched
//   sort    renderRows after a click on a column header (size, then name)
//   search  renderRows for a query that matches across the whole tree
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

async function measure(page, archive) {
  return page.evaluate(async (p) => {
    const t = () => performance.now();
    const out = {};
    let t0 = t();
    await openArchive(p);
    if (!document.querySelector('#rows tr')) throw new Error('no row drawn');
    out.open = t() - t0;
    // Into the folder with the most entries when there is one folder.
    if (arc.items.length === 1) {
      arc.cwd = arc.items[0].path;
      renderRows();
    }
    t0 = t();
    const listing = await call('list_archive', { path: p, password: null });
    out.list = t() - t0;
    t0 = t();
    arc.tree = buildTree(listing.entries);
    renderRows();
    out.view = t() - t0;
    for (const key of ['size', 'name']) {
      t0 = t();
      document.querySelector(`#files th[data-sort="${key}"]`).click();
      out['sort_' + key] = t() - t0;
    }
    t0 = t();
    arc.query = '_5';
    renderRows();
    out.search = t() - t0;
    out.rows = document.querySelectorAll('#rows tr').length;
    out.matches = arc.items.length;
    for (const k of Object.keys(out)) if (!['rows', 'matches'].includes(k)) out[k] = Math.round(out[k]);
    return out;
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
      const ms = await measure(page, file);
      console.log(JSON.stringify({ layout: label, entries: ENTRIES, ms }));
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

/* ======================================================================
   view: the archive view, its folder tree, rows, selection and preview
   ====================================================================== */

const MAX_ROWS = 5000;
const SEARCH_DELAY_MS = 120;
const TOUCH_HOLD_MS = 450;
const PREVIEW_TEXT_BYTES = 400000;
const BINARY_PROBE_BYTES = 8000;
const NO_FETCH_ABOVE = 2097152;
const SHOWN_KINDS = new Set(['img', 'vid', 'aud', 'pdf', 'txt', 'code']);
const NOT_SHOWN_EXT = new Set(['psd', 'heic', 'tif', 'tiff']);
const MEDIA_KINDS = new Set(['img', 'vid', 'aud', 'pdf']);

const arc = {
  path: null,
  listing: null,
  tree: null,
  index: null,
  cwd: '',
  sel: new Set(),
  sort: 'name',
  asc: true,
  query: '',
  lastClick: null,
  // Whether the last single click opened its row (the narrow window's
  // click). The rest of that double click lands on whatever row took the
  // opened one's place and must not open that one too.
  clickOpened: false,
  items: [],
  // The name key maker, made on first use.
  nameKey: null,
  // The pending touch-and-hold and search timers.
  holdTimer: null,
  searchTimer: null,
  // Listings in the order they arrived: building the view of one stops when
  // a newer one arrives.
  listingSeq: 0,
  // A change of folder, query or sort that waits for the index (setView),
  // as { cwd, query, sort, asc }; null when none waits.
  waiting: null,
  // The preview's object URL. Each preview request takes the next number; an
  // answer for an older number is dropped. arc.pvEntry is the archive and entry
  // the panel shows or is fetching, so that asking for it again (a double
  // click is two clicks and a double click) does nothing.
  pvUrl: null,
  pvSeq: 0,
  pvEntry: null,
};

const nameCollator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });
const textCollator = new Intl.Collator(undefined);

// Index building gives the page back after this long, so that input and
// drawing go on while a big archive opens.
const SLICE_MS = 30;
// Units of work between two looks at the clock.
const STEP_UNITS = 2048;

// Resolves in a task of its own, after the page has had its turn (a
// message, not a timer: nested timers are held back by the browser).
const nextTask = (() => {
  const channel = new MessageChannel();
  const waiting = [];
  channel.port1.onmessage = () => waiting.shift()();
  return () => new Promise((resolve) => {
    waiting.push(resolve);
    channel.port2.postMessage(null);
  });
})();

// Resolves once the next frame is drawn, or after FRAME_WAIT_MS when no
// frame comes (a hidden window draws none).
const FRAME_WAIT_MS = 100;
function afterFrame() {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, FRAME_WAIT_MS);
    requestAnimationFrame(() =>
      setTimeout(() => {
        clearTimeout(timer);
        resolve();
      }, 0),
    );
  });
}

// A step generator (one that yields now and then and returns its result)
// as a job that runs in slices.
function stepJob(steps) {
  const job = { done: false, value: undefined };
  job.step = () => {
    if (!job.done) {
      const step = steps.next();
      job.done = !!step.done;
      job.value = step.value;
    }
    return job.done;
  };
  return job;
}

// Runs a job in slices of about SLICE_MS; null when stale() turns true
// between two slices.
async function runSliced(job, stale) {
  let sliceStart = performance.now();
  while (!job.step()) {
    if (performance.now() - sliceStart >= SLICE_MS) {
      await nextTask();
      if (stale()) return null;
      sliceStart = performance.now();
    }
  }
  return job.value;
}

// Files carry no child map: most nodes are files.
function makeNode(name, path, dir) {
  return { name, path, dir, kids: dir ? new Map() : null, size: 0, packed: 0, encrypted: false, count: 0, kind: null, ord: -1, lname: '' };
}

// The folder tree is made in two goes. buildTree reads every entry once: it
// makes the folders, and notes for each folder its children in order of
// first appearance (`order`: folder nodes, and entry numbers for its files)
// and its files' totals, added up the tree at the end. A folder's file
// nodes are made when it is first listed or walked (fillSteps), so opening
// a big archive costs one cheap pass and the rest is made in the index's
// slices. A step generator that returns the tree in the making:
//   root     the root node
//   orders   the order of every folder whose file nodes are not made yet
//   filling  the folder the index's job is filling, between two slices
//   exact    false once filling has met two entries of one path, or a file
//            whose name is also a folder's: the early totals counted
//            those, and the index's job adds the sums up again
// On the way, totals (when given) counts the non-folder entries (files)
// and sums their sizes (bytes).
function* buildTree(entries, totals = { files: 0, bytes: 0 }) {
  const root = makeNode('', '', true);
  const tree = { root, entries, orders: new Map([[root, []]]), folders: [root], parents: [null], filling: null, exact: true };
  // Entries of one folder mostly come together: the previous entry's
  // folder is tried first.
  let folder = root;
  let order = tree.orders.get(root);
  let folderPath = '';
  for (let n = 0; n < entries.length; n++) {
    if (n % STEP_UNITS === STEP_UNITS - 1) yield;
    const e = entries[n];
    if (!e.is_dir) {
      totals.files++;
      totals.bytes += e.size || 0;
    }
    const path = entryPath(e);
    if (!path) continue;
    if (e.is_dir) {
      folderAt(tree, path);
      continue;
    }
    const cut = path.lastIndexOf('/');
    if (cut < 0 ? folderPath !== '' : cut !== folderPath.length || !path.startsWith(folderPath)) {
      folderPath = cut < 0 ? '' : path.slice(0, cut);
      folder = folderAt(tree, folderPath);
      order = tree.orders.get(folder);
    }
    order.push(n);
    folder.size += e.size || 0;
    folder.packed += e.packed || 0;
    folder.count++;
  }
  const { folders, parents } = tree;
  for (let i = folders.length - 1; i > 0; i--) {
    if (i % STEP_UNITS === 0) yield;
    const node = folders[i];
    const parent = parents[i];
    parent.size += node.size;
    parent.packed += node.packed;
    parent.count += node.count;
  }
  tree.folders = tree.parents = null;
  return tree;
}

// An entry's path with empty pieces dropped.
function entryPath(e) {
  const path = String(e.path);
  if (path.startsWith('/') || path.endsWith('/') || path.includes('//')) return path.split('/').filter((x) => x !== '').join('/');
  return path;
}

// The folder at a "/"-joined path, made where missing (while the tree is
// read, when folders hold only folders).
function folderAt(tree, path) {
  let node = tree.root;
  if (!path) return node;
  let from = 0;
  for (;;) {
    const cut = path.indexOf('/', from);
    const end = cut < 0 ? path.length : cut;
    const piece = path.slice(from, end);
    let kid = node.kids.get(piece);
    if (!kid) {
      kid = makeNode(piece, path.slice(0, end), true);
      node.kids.set(piece, kid);
      tree.orders.get(node).push(kid);
      tree.orders.set(kid, []);
      tree.folders.push(kid);
      tree.parents.push(node);
    }
    node = kid;
    if (cut < 0) return node;
    from = cut + 1;
  }
}

// Makes a folder's file nodes and puts its children in order of first
// appearance (a step generator that returns true). A later entry of a
// file's path gives that file its size, packed size and encrypted flag; a
// file whose name is also a folder's leaves the folder, in the place where
// the name first appeared.
function* fillSteps(tree, folder) {
  const order = tree.orders.get(folder);
  if (!order) return true;
  const folders = folder.kids;
  const kids = new Map();
  for (let i = 0; i < order.length; i++) {
    if (i % STEP_UNITS === STEP_UNITS - 1) yield;
    const item = order[i];
    if (typeof item !== 'number') {
      if (!kids.has(item.name)) kids.set(item.name, item);
      continue;
    }
    const e = tree.entries[item];
    const path = entryPath(e);
    const name = path.slice(path.lastIndexOf('/') + 1);
    let node = kids.get(name) || (folders.size ? folders.get(name) : undefined);
    if (node) {
      tree.exact = false;
      if (node.dir) {
        kids.set(name, node);
        continue;
      }
    } else {
      node = makeNode(name, path, false);
      kids.set(name, node);
    }
    node.size = e.size || 0;
    node.packed = e.packed || 0;
    node.encrypted = !!e.encrypted;
  }
  folder.kids = kids;
  tree.orders.delete(folder);
  return true;
}

// Folders of up to this many children are filled when first listed; the
// index's job fills bigger ones in its slices.
const FILL_NOW_MAX = 20000;

// Whether a folder's children can be listed now: filled already, or small
// enough to fill at once (and not half-filled by the index's job).
function filledNow(tree, folder) {
  const order = tree.orders.get(folder);
  if (!order) return true;
  if (tree.filling === folder || order.length > FILL_NOW_MAX) return false;
  const steps = fillSteps(tree, folder);
  while (!steps.next().done);
  return true;
}

// Folder sizes and file counts, bottom-up, without deep recursion (a step
// generator).
function* sumFolders(root) {
  const order = [];
  const stack = [root];
  let units = 0;
  while (stack.length) {
    const node = stack.pop();
    if (!node.dir) continue;
    order.push(node);
    for (const kid of node.kids.values()) stack.push(kid);
    units += node.kids.size;
    if (units >= STEP_UNITS) {
      units = 0;
      yield;
    }
  }
  for (let i = order.length - 1; i >= 0; i--) {
    units += order[i].kids.size;
    if (units >= STEP_UNITS) {
      units = 0;
      yield;
    }
    const node = order[i];
    let size = 0;
    let packed = 0;
    let count = 0;
    for (const kid of node.kids.values()) {
      size += kid.size;
      packed += kid.packed;
      count += kid.dir ? kid.count : 1;
    }
    node.size = size;
    node.packed = packed;
    node.count = count;
  }
}

// The view's index of one archive, built once when it opens, beside its
// folder tree: every node but the root in tree order (depth first, children
// in order of first appearance) as `all`, each with its place there (ord)
// and its lower-cased name (lname). Ranks by key, indexed by ord: by name,
// made after `all`; by size, packed size and type, made when first sorted
// by. A sort packs (folder or file, rank, ord) into one number per node.
// `job` fills the folders the view has not listed yet (see buildTree), then
// makes `all` and the name ranks, in slices while the archive shows; until
// they are there, short lists sort with the collator and other changes of
// the view wait for them (see setView). `resummed` is true when the job had
// to add the folders' sums up again.
function makeIndex(tree) {
  const index = { tree, all: null, ordScale: 0, ranks: { name: null, size: null, packed: null, type: null }, job: null, ready: null, resummed: false };
  index.job = stepJob(indexSteps(index));
  return index;
}

function* indexSteps(index) {
  const all = [];
  const { tree } = index;
  const root = tree.root;
  yield* jobFill(tree, root);
  const walk = [root.kids.values()];
  while (walk.length) {
    const next = walk[walk.length - 1].next();
    if (next.done) {
      walk.pop();
      continue;
    }
    const node = next.value;
    node.ord = all.length;
    node.lname = node.name.toLowerCase();
    all.push(node);
    if (node.dir) {
      yield* jobFill(tree, node);
      walk.push(node.kids.values());
    }
    if (all.length % STEP_UNITS === 0) yield;
  }
  if (!tree.exact) {
    yield* sumFolders(root);
    index.resummed = true;
  }
  index.ordScale = 2 ** Math.ceil(Math.log2(all.length + 1));
  index.all = all;
  index.ranks.name = yield* nameRanks(all);
  return index;
}

// Fills a folder in the index's job, marked as the one being filled, so
// that the view does not fill it at the same time.
function* jobFill(tree, folder) {
  if (!tree.orders.has(folder)) return;
  tree.filling = folder;
  yield* fillSteps(tree, folder);
  tree.filling = null;
}

// Ranks of nodes under one key: equal keys share a rank; `scale` is a power
// of two above every rank.
function makeRanks(byOrd, top) {
  return { byOrd, scale: 2 ** Math.ceil(Math.log2(top + 2)) };
}

// Sorts arr in runs with the engine's own sort and merges the runs, yielding
// between pieces of work; cmp null compares texts by code units. Stable.
function* sortSteps(arr, cmp) {
  // Runs short enough to sort well inside a slice (comparisons through the
  // collator cost far more than those of texts).
  const RUN = cmp ? 256 : 2048;
  let runs = [];
  for (let i = 0; i < arr.length; i += RUN) {
    const run = arr.slice(i, i + RUN);
    if (cmp) run.sort(cmp);
    else run.sort();
    runs.push(run);
    yield;
  }
  const before = cmp ? (x, y) => cmp(x, y) < 0 : (x, y) => x < y;
  while (runs.length > 1) {
    const next = [];
    for (let r = 0; r < runs.length; r += 2) {
      const a = runs[r];
      const b = runs[r + 1];
      if (!b) {
        next.push(a);
        continue;
      }
      const out = new Array(a.length + b.length);
      let i = 0;
      let j = 0;
      let k = 0;
      while (i < a.length && j < b.length) {
        out[k++] = before(b[j], a[i]) ? b[j++] : a[i++];
        if (k % STEP_UNITS === 0) yield;
      }
      while (i < a.length) out[k++] = a[i++];
      while (j < b.length) out[k++] = b[j++];
      next.push(out);
    }
    runs = next;
  }
  return runs.length ? runs[0] : [];
}

// Name order keys for names of printable ASCII: texts that compare by code
// units as nameCollator compares the names. Each character becomes its
// collation weight (letter case folded, ignorable characters dropped); a run
// of digits becomes the digits' weight, its length without leading zeros and
// those digits, so numbers compare by value. Weights are read from the
// collator itself; where its language joins letters (contractions), the
// probe below fails and names are ranked with the collator. Made when the
// first archive opens; answers null for a name it cannot key.
const MAX_DIGIT_RUN = 1000;
function nameKeyOf(name, ord) {
  if (!arc.nameKey) arc.nameKey = makeNameKey();
  return arc.nameKey(name, ord);
}

// Whether two name keys (with their ord suffixes) stand for equal names.
function sameNameKey(a, b) {
  if (a.length !== b.length) return false;
  for (let i = a.length - 4; i >= 0; i--) if (a.charCodeAt(i) !== b.charCodeAt(i)) return false;
  return true;
}

function makeNameKey() {
  const isDigit = (c) => c >= 0x30 && c <= 0x39;
  const chars = [];
  for (let c = 0x20; c < 0x7f; c++) {
    const ch = String.fromCharCode(c);
    if (isDigit(c) && ch !== '0') continue;
    if (nameCollator.compare('a' + ch + 'b', 'ab') !== 0) chars.push(ch);
  }
  chars.sort(nameCollator.compare);
  const weight = new Uint16Array(0x7f);
  let rank = 0;
  chars.forEach((ch, i) => {
    if (i > 0 && nameCollator.compare(chars[i - 1], ch) !== 0) rank++;
    weight[ch.charCodeAt(0)] = 0x30 + rank;
  });
  const digits = weight[0x30];
  const decoder = new TextDecoder('utf-16le');
  let buf = new Uint16Array(256);
  // The key of `name`, then a NUL and `ord` in two 15-bit code units (no
  // surrogates), so that equal names still give distinct texts and the node
  // can be found again.
  const key = (name, ord) => {
    if (buf.length < name.length * 3 + 3) buf = new Uint16Array(name.length * 3 + 3);
    let k = 0;
    for (let i = 0; i < name.length; i++) {
      const c = name.charCodeAt(i);
      if (c < 0x20 || c > 0x7e) return null;
      if (!isDigit(c)) {
        if (weight[c]) buf[k++] = weight[c];
        continue;
      }
      let end = i;
      while (end < name.length && isDigit(name.charCodeAt(end))) end++;
      let from = i;
      while (from < end - 1 && name.charCodeAt(from) === 0x30) from++;
      if (end - from > MAX_DIGIT_RUN) return null;
      buf[k++] = digits;
      buf[k++] = 0x30 + end - from;
      for (let j = from; j < end; j++) buf[k++] = name.charCodeAt(j);
      i = end - 1;
    }
    buf[k++] = 0;
    buf[k++] = ord >>> 15;
    buf[k++] = ord & 0x7fff;
    return decoder.decode(buf.subarray(0, k));
  };
  // Every pair of letters, digits and common marks must order as the
  // collator orders it, and tie where it ties.
  const alphabet = "abcdefghijklmnopqrstuvwxyzABZ019 _-.'";
  const probe = [];
  for (const x of alphabet) for (const y of alphabet) probe.push({ text: x + y, key: key(x + y, 0) });
  probe.sort((a, b) => (a.key < b.key ? -1 : a.key > b.key ? 1 : 0));
  for (let i = 1; i < probe.length; i++) {
    const order = nameCollator.compare(probe[i - 1].text, probe[i].text);
    if (order > 0 || (order === 0) !== (probe[i - 1].key === probe[i].key)) return () => null;
  }
  return key;
}

// Name ranks of all nodes: from the order keys when every name has one,
// else from the collator.
function* nameRanks(all) {
  const n = all.length;
  const byOrd = new Uint32Array(n);
  let keys = new Array(n);
  for (let i = 0; i < n; i++) {
    keys[i] = nameKeyOf(all[i].name, i);
    if (keys[i] === null) {
      keys = null;
      break;
    }
    if (i % STEP_UNITS === STEP_UNITS - 1) yield;
  }
  let rank = 0;
  if (keys) {
    const sorted = yield* sortSteps(keys, null);
    for (let i = 0; i < n; i++) {
      const key = sorted[i];
      const ord = key.charCodeAt(key.length - 2) * 0x8000 + key.charCodeAt(key.length - 1);
      if (i > 0 && !sameNameKey(sorted[i - 1], key)) rank++;
      byOrd[ord] = rank;
      if (i % STEP_UNITS === STEP_UNITS - 1) yield;
    }
  } else {
    const ords = Array.from({ length: n }, (_, i) => i);
    const cmp = (a, b) => nameCollator.compare(all[a].name, all[b].name);
    const sorted = yield* sortSteps(ords, cmp);
    for (let i = 0; i < n; i++) {
      if (i > 0 && cmp(sorted[i - 1], sorted[i]) !== 0) rank++;
      byOrd[sorted[i]] = rank;
      if (i % STEP_UNITS === STEP_UNITS - 1) yield;
    }
  }
  return makeRanks(byOrd, rank);
}

// Ranks by a numeric field: the place of each value among the distinct ones.
function valueRanks(all, field) {
  const values = new Float64Array(all.length);
  for (let i = 0; i < all.length; i++) values[i] = all[i][field];
  const distinct = values.slice().sort();
  let top = 0;
  for (let i = 1; i < distinct.length; i++) if (distinct[i] !== distinct[top]) distinct[++top] = distinct[i];
  const byOrd = new Uint32Array(all.length);
  for (let i = 0; i < all.length; i++) {
    let lo = 0;
    let hi = top;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (distinct[mid] < values[i]) lo = mid + 1;
      else hi = mid;
    }
    byOrd[i] = lo;
  }
  return makeRanks(byOrd, top);
}

// Type names in the locale's order, as ranks by kind.
const TYPE_RANK = (() => {
  const kinds = Object.keys(TYPE_NAME).sort((a, b) => textCollator.compare(TYPE_NAME[a], TYPE_NAME[b]));
  const rank = {};
  kinds.forEach((k, i) => {
    rank[k] = i > 0 && textCollator.compare(TYPE_NAME[kinds[i - 1]], TYPE_NAME[k]) === 0 ? rank[kinds[i - 1]] : i;
  });
  return rank;
})();

function typeRanks(all) {
  const byOrd = new Uint32Array(all.length);
  for (let i = 0; i < all.length; i++) byOrd[i] = TYPE_RANK[nodeKind(all[i])];
  return makeRanks(byOrd, Object.keys(TYPE_RANK).length);
}

// Ranks by a key other than name need `all`, name ranks the index's job.
function ranksBy(key) {
  const { ranks, all } = arc.index;
  if (!ranks[key]) ranks[key] = key === 'type' ? typeRanks(all) : valueRanks(all, key);
  return ranks[key];
}

// Lists up to this long sort with the collator while the name ranks are
// still being made.
const COLLATOR_SORT_MAX = 1000;

function nodeAt(path) {
  let node = arc.tree;
  for (const piece of String(path).split('/').filter((x) => x !== '')) {
    const kid = node.kids && node.kids.get(piece);
    if (!kid) return arc.tree;
    node = kid;
  }
  return node;
}

function nodeKind(node) {
  if (node.kind === null) node.kind = kindOf(node.name, node.dir);
  return node.kind;
}

// Whether a list sorts with the collator: by name, short, before the name
// ranks are made.
function collatorSorts(list, view) {
  return view.sort === 'name' && !arc.index.ranks.name && list.length <= COLLATOR_SORT_MAX;
}

// Folders first, then by the sort key's rank (reversed when descending),
// then in tree order: one number per node, sorted as numbers.
function sortNodes(list, view) {
  const { all, ordScale } = arc.index;
  if (collatorSorts(list, view)) {
    const sign = view.asc ? 1 : -1;
    return list.sort((a, b) => (a.dir !== b.dir ? (a.dir ? -1 : 1) : sign * nameCollator.compare(a.name, b.name)));
  }
  const { byOrd, scale } = ranksBy(view.sort);
  const top = scale - 1;
  const keys = new Float64Array(list.length);
  for (let i = 0; i < list.length; i++) {
    const node = list[i];
    const rank = view.asc ? byOrd[node.ord] : top - byOrd[node.ord];
    keys[i] = ((node.dir ? 0 : scale) + rank) * ordScale + node.ord;
  }
  keys.sort();
  const out = new Array(list.length);
  for (let i = 0; i < keys.length; i++) out[i] = all[keys[i] % ordScale];
  return out;
}

// The nodes to list for a view (folder, query, sort key and direction;
// the shown one by default), sorted; null while the index lacks what that
// takes.
function currentItems(view = arc) {
  const { all, ranks } = arc.index;
  let list;
  if (!view.query) {
    const node = nodeAt(view.cwd);
    if (!filledNow(arc.index.tree, node)) return null;
    list = node.kids ? Array.from(node.kids.values()) : [];
  } else {
    if (!all) return null;
    const q = view.query.toLowerCase();
    list = all.filter((node) => node.lname.includes(q));
  }
  if (!collatorSorts(list, view) && !(view.sort === 'name' ? ranks.name : all)) return null;
  return sortNodes(list, view);
}

function rowHtml(node, i) {
  const shown = arc.query ? node.path : node.name;
  const lock = node.encrypted && !node.dir ? ICON.padlock : '';
  const size = node.dir ? node.count + ' items' : fmtSize(node.size);
  const packed = node.packed > 0 && !arc.listing.solid ? fmtSize(node.packed) : '';
  const sel = arc.sel.has(node.path) ? html` class="sel"` : '';
  const nameText = html`<span class="txt">${shown}</span>${lock}`;
  const nameCell = html`<td title="${node.path}"><span class="nm">${iconHtml(node.name, node.dir)}${nameText}</span></td>`;
  const sizeCells = html`<td class="num">${size}</td><td class="num packed">${packed}</td>`;
  return html`<tr data-i="${i}"${sel}>${nameCell}${sizeCells}<td class="type">${TYPE_NAME[nodeKind(node)]}</td></tr>`;
}

function renderCrumbs() {
  const pieces = arc.cwd ? arc.cwd.split('/') : [];
  const crumbs = [html`<button type="button" data-path="">${baseName(arc.path)}</button>`];
  let acc = '';
  for (const piece of pieces) {
    acc = acc ? acc + '/' + piece : piece;
    crumbs.push(html`<span class="sep">›</span><button type="button" data-path="${acc}">${piece}</button>`);
  }
  if (arc.query) {
    const search = 'Search: “' + arc.query + '”';
    crumbs.push(html`<span class="sep">›</span><button type="button" class="inert" disabled>${search}</button>`);
  }
  setHtml($('crumbs'), html`${crumbs}`);
}

// The rows are a window onto the first MAX_ROWS items: only the rows in
// view (and a few on either side) are in the table, between two spacers
// that stand for the rest.
const ROW_SLACK = 8;
const ROWS_WHEN_UNSEEN = 60;
const tableWrap = $('rows').closest('.tablewrap');

function spacer() {
  const body = document.createElement('tbody');
  body.className = 'vpad';
  setHtml(body, html`<tr><td></td></tr>`);
  return body;
}

const drawn = { padTop: spacer(), padBottom: spacer(), rowHeight: 35, first: 0, last: 0, items: null };
$('rows').before(drawn.padTop);
$('rows').after(drawn.padBottom);

function drawRows(force = false) {
  const total = Math.min(arc.items.length, MAX_ROWS);
  const h = drawn.rowHeight;
  const seen = tableWrap.clientHeight;
  let first = 0;
  let last = Math.min(total, ROWS_WHEN_UNSEEN);
  if (seen > 0) {
    const head = $('files').tHead.offsetHeight;
    const top = Math.min(Math.max(0, tableWrap.scrollTop - head), Math.max(0, total * h - seen));
    first = Math.max(0, Math.floor(top / h) - ROW_SLACK);
    last = Math.min(total, Math.ceil((top + seen) / h) + ROW_SLACK);
  }
  if (!force && drawn.items === arc.items && first === drawn.first && last === drawn.last) return;
  drawn.items = arc.items;
  drawn.first = first;
  drawn.last = last;
  drawn.padTop.firstChild.style.height = first * h + 'px';
  drawn.padBottom.firstChild.style.height = (total - last) * h + 'px';
  const parts = new Array(last - first);
  for (let i = first; i < last; i++) parts[i - first] = rowHtml(arc.items[i], i);
  setHtml($('rows'), html`${parts}`);
  // Rows are as high as the look makes them (the small-screen layout has
  // taller ones): measure one and draw again when the guess was off.
  const measured = last > first ? $('rows').getBoundingClientRect().height / (last - first) : 0;
  if (measured > 0 && Math.abs(measured - h) > 0.5) {
    drawn.rowHeight = measured;
    drawRows(true);
  }
}

tableWrap.addEventListener('scroll', () => drawRows(), { passive: true });
window.addEventListener('resize', () => {
  if (arc.path !== null && arc.index) drawRows(true);
});

// The folder, query and sort the view is to show: the shown ones, or those
// of a change that waits for the index.
function wantedView() {
  return arc.waiting || { cwd: arc.cwd, query: arc.query, sort: arc.sort, asc: arc.asc };
}

// Applies a change of folder (cwd), query or sort (sort, asc) and draws the
// rows. When the new list needs what the index's job has not made yet (the
// first moments after a big archive opens), the change waits for the job's
// slices and the view shows what it showed until then; a later change
// joins the waiting one.
function setView(change) {
  const view = { ...wantedView(), ...change };
  const items = currentItems(view);
  if (items) {
    arc.waiting = null;
    Object.assign(arc, view);
    drawView(items);
    return;
  }
  const waited = arc.waiting !== null;
  arc.waiting = view;
  markRows();
  updateSelbar();
  if (waited) return;
  const index = arc.index;
  index.ready.then(() => {
    if (arc.index === index && arc.waiting) setView({});
  });
}

// Draws the shown view again (or waits, as setView does).
function renderRows() {
  setView({});
}

function drawView(items) {
  renderCrumbs();
  for (const th of document.querySelectorAll('#files th[data-sort]')) {
    const on = th.dataset.sort === arc.sort;
    th.classList.toggle('sorted', on);
    th.classList.toggle('asc', on && arc.asc);
    th.classList.toggle('desc', on && !arc.asc);
  }
  arc.items = items;
  fitCountColumn(items);
  drawRows(true);
  $('emptyFolder').classList.toggle('hidden', arc.items.length > 0);
  updateSelbar();
}

// A folder's size cell holds its item count, which outgrows the Size
// column from four digits on: the style sheet widens the column by the
// digits of the largest count among the rows that may be drawn.
function fitCountColumn(items) {
  let most = 0;
  for (let i = 0, n = Math.min(items.length, MAX_ROWS); i < n; i++) {
    if (items[i].dir && items[i].count > most) most = items[i].count;
  }
  $('files').style.setProperty('--count-digits', String(String(most).length));
}

function markRows() {
  for (const tr of $('rows').children) tr.classList.toggle('sel', arc.sel.has(arc.items[+tr.dataset.i].path));
}

function updateSelbar() {
  const n = arc.sel.size;
  $('selbar').classList.toggle('hidden', n === 0);
  $('selInfo').textContent = n + ' selected';
}

function goTo(path) {
  setView({ cwd: path });
}

function isNarrow() {
  return window.matchMedia(NARROW_QUERY).matches;
}

function previewOpen() {
  return !$('preview').classList.contains('hidden');
}

function openNode(node) {
  if (node.dir) {
    setView({ cwd: node.path, query: '' });
  } else {
    preview(node);
  }
}

function rowOf(e) {
  const tr = e.target.closest('#rows tr');
  return tr ? +tr.dataset.i : -1;
}

$('rows').addEventListener('click', (e) => {
  if (e.detail <= 1) arc.clickOpened = false;
  else if (arc.clickOpened) return;
  const i = rowOf(e);
  if (i < 0) return;
  const node = arc.items[i];
  const range = e.shiftKey && arc.lastClick !== null;
  const narrow = isNarrow();
  if (narrow && !range && arc.sel.size === 0) {
    arc.clickOpened = true;
    openNode(node);
    return;
  }
  if (range) {
    const lo = Math.min(arc.lastClick, i);
    const hi = Math.max(arc.lastClick, i);
    for (let k = lo; k <= hi && k < arc.items.length; k++) arc.sel.add(arc.items[k].path);
  } else if (e.ctrlKey || e.metaKey || narrow) {
    if (arc.sel.has(node.path)) arc.sel.delete(node.path);
    else arc.sel.add(node.path);
  } else {
    arc.sel = new Set([node.path]);
    if (!node.dir && previewOpen()) preview(node);
  }
  arc.lastClick = i;
  markRows();
  updateSelbar();
});

$('rows').addEventListener('dblclick', (e) => {
  const i = rowOf(e);
  if (i < 0 || arc.clickOpened) return;
  const node = arc.items[i];
  if (node.dir) {
    arc.sel = new Set();
    arc.lastClick = null;
    setView({ cwd: node.path, query: '' });
  } else {
    preview(node);
  }
});

function cancelHold() {
  clearTimeout(arc.holdTimer);
  arc.holdTimer = null;
}

$('rows').addEventListener('touchstart', (e) => {
  const i = rowOf(e);
  cancelHold();
  if (i < 0) return;
  arc.holdTimer = setTimeout(() => {
    arc.holdTimer = null;
    arc.sel.add(arc.items[i].path);
    if (navigator.vibrate) navigator.vibrate(20);
    markRows();
    updateSelbar();
  }, TOUCH_HOLD_MS);
}, { passive: true });
for (const type of ['touchend', 'touchmove', 'touchcancel']) $('rows').addEventListener(type, cancelHold, { passive: true });

for (const th of document.querySelectorAll('#files th[data-sort]')) {
  th.addEventListener('click', () => {
    const key = th.dataset.sort;
    const view = wantedView();
    setView(key === view.sort ? { asc: !view.asc } : { sort: key, asc: key === 'name' });
  });
}

$('crumbs').addEventListener('click', (e) => {
  const b = e.target.closest('button[data-path]');
  if (!b) return;
  $('search').value = '';
  setView({ cwd: b.dataset.path, query: '' });
});

$('search').addEventListener('input', () => {
  clearTimeout(arc.searchTimer);
  arc.searchTimer = setTimeout(() => {
    setView({ query: $('search').value.trim() });
  }, SEARCH_DELAY_MS);
});

function selectedListed() {
  if (arc.sel.size !== 1) return null;
  const [path] = arc.sel;
  return arc.items.find((n) => n.path === path) || null;
}

document.addEventListener('keydown', (e) => {
  if ($('archive').classList.contains('hidden') || arc.path === null) return;
  if (inTextField(document.activeElement) || sheetOpen()) return;
  const mod = e.ctrlKey || e.metaKey;
  if (e.key === 'Backspace' && arc.cwd) {
    e.preventDefault();
    const pieces = arc.cwd.split('/');
    pieces.pop();
    goTo(pieces.join('/'));
  } else if (mod && e.key === 'a') {
    e.preventDefault();
    arc.sel = new Set(arc.items.map((n) => n.path));
    markRows();
    updateSelbar();
  } else if (e.key === 'Escape') {
    if (previewOpen()) {
      hidePreview();
    } else {
      arc.sel = new Set();
      markRows();
      updateSelbar();
    }
  } else if (e.key === ' ' && arc.sel.size === 1) {
    e.preventDefault();
    const node = selectedListed();
    if (node && !node.dir) preview(node);
  } else if (e.key === 'Enter' && arc.sel.size === 1) {
    const node = selectedListed();
    if (!node) return;
    e.preventDefault();
    if (node.dir) {
      arc.sel = new Set();
      goTo(node.path);
    } else {
      preview(node);
    }
  }
});

$('clearSel').addEventListener('click', () => {
  arc.sel = new Set();
  markRows();
  updateSelbar();
});

function badgeText(format) {
  return String(format).replace('-', '.').toUpperCase();
}

// Writes a format badge's text with a line-break chance after its dot, so
// that the longer names sit on two lines ("TAR." over "GZ") inside the
// badge's square instead of running past its edges.
function setBadge(el, text) {
  const [head, ...rest] = String(text).split('.');
  const line = document.createElement('span');
  line.textContent = head;
  if (rest.length) line.append('.', document.createElement('wbr'), rest.join('.'));
  el.replaceChildren(line);
}

// The summary of a listing whose entries buildTree has counted (totals).
function summaryText(listing, totals) {
  const files = totals.files;
  const sum = totals.bytes;
  const parts = [files.toLocaleString() + (files === 1 ? ' file' : ' files'), fmtSize(sum) + ' → ' + fmtSize(listing.archive_size)];
  if (sum > 0) {
    const ratio = Math.round((1 - listing.archive_size / sum) * 100);
    if (ratio > 0) parts.push(ratio + '% smaller');
  }
  if (listing.encrypted) parts.push('🔒 encrypted');
  if (listing.solid) parts.push('solid');
  return parts.join(' · ');
}

async function openArchive(path) {
  let listing;
  try {
    listing = await withPassword(path, (pw) => call(CMD.listArchive, { path, password: pwArg(pw) }));
  } catch (e) {
    if (e.code === CODE.cancelled) return;
    if (e.code === CODE.unsupported) {
      const body = html`<p>${baseName(path)} isn't an archive Halvern Zip can open. Do you want to compress it instead?</p>`;
      if (await dlg('Not an archive', body, [['Cancel', false], ['Compress it', true, true]])) openCompress([path]);
      return;
    }
    const buttons = [['Close', false]];
    if (e.code === CODE.corrupt) buttons.push(['Repair', true, true]);
    if (await dlg("Couldn't open the archive", html`<p>${errMsg(e)}</p>`, buttons)) repair(path);
    return;
  }
  const seq = ++arc.listingSeq;
  const stale = () => seq !== arc.listingSeq;
  const totals = { files: 0, bytes: 0 };
  const tree = await runSliced(stepJob(buildTree(listing.entries, totals)), stale);
  if (!tree || !(await runSliced(stepJob(fillSteps(tree, tree.root)), stale))) return;
  const root = tree.root;
  // The first use of the locale's number format takes tens of milliseconds:
  // the summary and the first screen are tasks of their own.
  await nextTask();
  const summary = summaryText(listing, totals);
  await nextTask();
  if (stale()) return;
  // The archive shows once its root can be listed: at once when the root
  // list sorts with the collator, else once the index is made. Otherwise
  // the rest of the index is made in slices while the user looks at it,
  // from the frame after the first screen on.
  const index = makeIndex(tree);
  const listable = arc.sort === 'name' && root.kids.size <= COLLATOR_SORT_MAX;
  if (!listable && !(await runSliced(index.job, stale))) return;
  index.ready = (listable ? afterFrame() : Promise.resolve()).then(() => runSliced(index.job, () => arc.index !== index));
  index.ready.then(() => {
    // Folders' sums added up again show at once.
    if (index.resummed && arc.index === index && arc.path !== null) drawRows(true);
  });
  arc.path = path;
  arc.listing = listing;
  arc.tree = root;
  arc.index = index;
  arc.cwd = '';
  arc.sel = new Set();
  arc.query = '';
  arc.lastClick = null;
  arc.waiting = null;
  $('search').value = '';
  clearTimeout(arc.searchTimer);
  const name = baseName(path);
  $('arcName').textContent = name;
  $('arcName').title = path;
  setBadge($('arcBadge'), badgeText(listing.format));
  $('arcMeta').textContent = summary;
  hidePreview();
  show('archive');
  renderRows();
  addRecent(path);
  setTitle(name + ' - ' + APP_NAME);
}

function goHome() {
  arc.path = null;
  hidePreview();
  show('home');
  renderRecent();
  setTitle(APP_NAME);
}

$('homeBtn').addEventListener('click', goHome);
$('closeArc').addEventListener('click', goHome);

function freePreviewUrl() {
  if (arc.pvUrl) URL.revokeObjectURL(arc.pvUrl);
  arc.pvUrl = null;
}

function hidePreview() {
  arc.pvSeq++;
  arc.pvEntry = null;
  $('preview').classList.add('hidden');
  freePreviewUrl();
  $('pvBody').textContent = '';
  $('pvBody').className = 'pvbody';
}

$('pvClose').addEventListener('click', hidePreview);

function showNoPreview(node) {
  const body = $('pvBody');
  body.className = 'pvbody';
  setHtml(body, html`${iconHtml(node.name, false, 'bigtile')}<div class="muted">No preview for this file type.</div>`);
}

function previewSizeText(node) {
  let text = fmtSize(node.size);
  if (node.packed > 0 && !arc.listing.solid) text += ' · packed ' + fmtSize(node.packed);
  return text;
}

function previewFoot(node) {
  const foot = $('pvFoot');
  setHtml(foot, html`<span id="pvSize">${previewSizeText(node)}</span>`);
  const b = document.createElement('button');
  b.type = 'button';
  b.className = 'btn small';
  b.textContent = 'Extract this file';
  b.addEventListener('click', () => extractTo('choose', [node.path]));
  foot.appendChild(b);
}

function previewText(node, bytes) {
  const body = $('pvBody');
  if (bytes.subarray(0, BINARY_PROBE_BYTES).includes(0)) return showNoPreview(node);
  let text = new TextDecoder('utf-8').decode(bytes.subarray(0, PREVIEW_TEXT_BYTES));
  if (bytes.length > PREVIEW_TEXT_BYTES || node.size > PREVIEW_TEXT_BYTES) text += '\n\n… (preview shows the first 400 KB)';
  const pre = document.createElement('pre');
  pre.textContent = text;
  body.className = 'pvbody text';
  body.textContent = '';
  body.appendChild(pre);
}

function previewMedia(node, kind, bytes) {
  const body = $('pvBody');
  arc.pvUrl = URL.createObjectURL(new Blob([bytes], { type: MIME[extOf(node.name)] || 'application/octet-stream' }));
  body.className = 'pvbody';
  body.textContent = '';
  let el;
  if (kind === 'img') {
    el = document.createElement('img');
    el.alt = '';
    el.addEventListener('load', () => {
      if (el.isConnected) $('pvSize').textContent = previewSizeText(node) + ' · ' + el.naturalWidth + '×' + el.naturalHeight;
    });
    el.addEventListener('error', () => {
      body.textContent = "This image can't be shown.";
    });
  } else if (kind === 'vid' || kind === 'aud') {
    el = document.createElement(kind === 'vid' ? 'video' : 'audio');
    el.controls = true;
    el.autoplay = true;
  } else {
    el = document.createElement('iframe');
    el.title = node.name;
  }
  el.src = arc.pvUrl;
  body.appendChild(el);
}

async function preview(node) {
  const archive = arc.path;
  if (previewOpen() && arc.pvEntry && arc.pvEntry.archive === archive && arc.pvEntry.path === node.path) return;
  const seq = ++arc.pvSeq;
  arc.pvEntry = { archive, path: node.path };
  const nameEl = $('pvName');
  $('preview').classList.remove('hidden');
  nameEl.textContent = node.name;
  nameEl.title = node.path;
  const body = $('pvBody');
  body.className = 'pvbody';
  body.textContent = 'Loading…';
  previewFoot(node);
  const kind = kindOf(node.name, false);
  const shown = SHOWN_KINDS.has(kind) && !NOT_SHOWN_EXT.has(extOf(node.name));
  if (!shown && node.size > NO_FETCH_ABOVE) return showNoPreview(node);

  // The user may have moved on (another entry, the panel closed, another
  // archive) while the bytes were coming.
  const movedOn = () => seq !== arc.pvSeq || arc.path !== archive || !previewOpen();
  let bytes;
  try {
    bytes = await withPassword(archive, (pw) => call(CMD.previewEntry, { path: archive, entry: node.path, password: pwArg(pw) }));
  } catch (e) {
    if (movedOn()) return;
    if (e.code === CODE.cancelled) {
      hidePreview();
    } else {
      body.textContent = errMsg(e);
      arc.pvEntry = null;
    }
    return;
  }
  if (movedOn()) return;
  freePreviewUrl();
  if (!(bytes instanceof Uint8Array)) bytes = new Uint8Array(0);
  if (MEDIA_KINDS.has(kind)) previewMedia(node, kind, bytes);
  else previewText(node, bytes);
}


// Halvern Zip: the page's script. One file, in sections: frame, jobs, view,
// flows, compress, launches, update, look. It reaches the back end and the
// window only through the shell's script interface, window.hz.
'use strict';

/* ======================================================================
   frame: regions, views, sheets, commands, dialogs, toast, names, icons
   ====================================================================== */

const $ = (id) => document.getElementById(id);

const APP_NAME = 'Halvern Zip';

// The back end's command names, the events the page listens for and the
// command-error codes the page acts on (every other failure is shown).
const CMD = {
  listArchive: 'list_archive',
  previewEntry: 'preview_entry',
  jobStatus: 'job_status',
  cancelJob: 'cancel_job',
  forgetJob: 'forget_job',
  smartDestination: 'smart_destination',
  suggestArchiveName: 'suggest_archive_name',
  startExtract: 'start_extract',
  startCompress: 'start_compress',
  startTest: 'start_test',
  startRepair: 'start_repair',
  startSplit: 'start_split',
  startJoin: 'start_join',
  detectFormat: 'detect_format',
  pathInfo: 'path_info',
  platformInfo: 'platform_info',
  takeLaunch: 'take_launch',
};
const EVENT = { launch: 'launch' };
const CODE = {
  needPassword: 'need-password',
  wrongPassword: 'wrong-password',
  unsupported: 'unsupported',
  corrupt: 'corrupt',
  cancelled: 'cancelled',
};

// Platform facts; kept as they are until (and unless) platform_info answers.
let platform = { os: 'windows', storage_root: '', home: '' };

const VIEWS = ['home', 'archive'];

function show(view) {
  for (const v of VIEWS) $(v).classList.toggle('hidden', v !== view);
}

function pathSep() {
  return platform.os === 'windows' ? '\\' : '/';
}

function joinPath(dir, name) {
  const sep = pathSep();
  if (!dir) return name;
  return dir.endsWith('/') || dir.endsWith('\\') ? dir + name : dir + sep + name;
}

// Stroke icons on a 24-unit grid (the ones the script draws itself).
const ICON = {
  folder: '<svg class="ic" viewBox="0 0 24 24"><path d="M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z"/></svg>',
  padlock: '<svg class="ic lock" viewBox="0 0 24 24"><rect x="5" y="11" width="14" height="10" rx="2"/><path d="M8 11V7a4 4 0 0 1 8 0v4"/></svg>',
};

// File kinds, tested in this order.
const KIND = [
  ['img', 'png jpg jpeg gif webp bmp svg ico avif tif tiff heic psd'],
  ['vid', 'mp4 mov mkv webm avi m4v wmv'],
  ['aud', 'mp3 wav flac ogg m4a aac opus'],
  ['pdf', 'pdf'],
  ['doc', 'doc docx xls xlsx ppt pptx odt rtf pages key numbers csv'],
  ['code', 'js ts jsx tsx py rs go java kt c h cpp cs php rb swift sh ps1 bat html htm css scss json xml yml yaml toml sql vue lua ini cfg conf gradle'],
  ['txt', 'txt md log srt vtt nfo readme license env gitignore'],
  ['arc', 'zip 7z rar tar gz xz zst bz2 tgz 001 iso jar apk'],
].map(([kind, exts]) => [kind, new Set(exts.split(' '))]);

const TEXT_NAMES = new Set(['readme', 'license', 'makefile', 'dockerfile', 'changelog']);

const ARCH_EXT = ['zip', '7z', 'rar', 'tar', 'gz', 'tgz', 'xz', 'txz', 'zst', 'bz2', 'tbz2', '001'];
const ARCH_FILTER = [
  { name: 'Archives', extensions: ARCH_EXT },
  { name: 'All files', extensions: ['*'] },
];

const TYPE_NAME = {
  dir: 'Folder', img: 'Image', vid: 'Video', aud: 'Audio', pdf: 'PDF',
  doc: 'Document', code: 'Code', txt: 'Text', arc: 'Archive', gen: 'File',
};

const MIME = {
  png: 'image/png', jpg: 'image/jpeg', jpeg: 'image/jpeg', gif: 'image/gif', webp: 'image/webp',
  bmp: 'image/bmp', svg: 'image/svg+xml', ico: 'image/x-icon', avif: 'image/avif',
  mp4: 'video/mp4', m4v: 'video/mp4', webm: 'video/webm', mov: 'video/quicktime',
  mp3: 'audio/mpeg', wav: 'audio/wav', ogg: 'audio/ogg', opus: 'audio/ogg', flac: 'audio/flac',
  m4a: 'audio/mp4', aac: 'audio/aac', pdf: 'application/pdf',
};

const SIZE_UNITS = ['KB', 'MB', 'GB', 'TB'];

function fmtSize(n) {
  if (n === undefined || n === null) return '';
  if (n < 1024) return n + ' B';
  let v = n / 1024;
  let u = 0;
  while (v >= 1024 && u < SIZE_UNITS.length - 1) {
    v /= 1024;
    u++;
  }
  const digits = v >= 100 ? 0 : v >= 10 ? 1 : 2;
  return v.toFixed(digits) + ' ' + SIZE_UNITS[u];
}

function fmtTime(s) {
  if (!Number.isFinite(s) || s < 0) return '';
  if (s < 60) return Math.ceil(s) + 's';
  if (s < 3600) {
    const m = Math.floor(s / 60);
    return m + 'm ' + Math.round(s - m * 60) + 's';
  }
  const h = Math.floor(s / 3600);
  return h + 'h ' + Math.round((s - h * 3600) / 60) + 'm';
}

function baseName(p) {
  const pieces = String(p).split(/[/\\]/).filter((x) => x !== '');
  return pieces.length ? pieces[pieces.length - 1] : p;
}

function dirName(p) {
  const i = Math.max(p.lastIndexOf('/'), p.lastIndexOf('\\'));
  return i <= 0 ? p : p.slice(0, i);
}

function extOf(name) {
  const m = /\.([a-z0-9]+)$/.exec(String(name).toLowerCase());
  return m ? m[1] : '';
}

const ESC = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

function esc(s) {
  return String(s).replace(/[&<>"']/g, (c) => ESC[c]);
}

function kindOf(name, isDir) {
  if (isDir) return 'dir';
  const ext = extOf(name);
  if (ext) {
    for (const [kind, exts] of KIND) if (exts.has(ext)) return kind;
  } else if (TEXT_NAMES.has(baseName(name).toLowerCase())) {
    return 'txt';
  }
  return 'gen';
}

function iconHtml(name, isDir, extraClass = '') {
  const kind = kindOf(name, isDir);
  const inner = isDir ? ICON.folder : esc(extOf(name).slice(0, 4).toUpperCase());
  return `<span class="tile k-${kind}${extraClass ? ' ' + extraClass : ''}">${inner}</span>`;
}

function errMsg(e) {
  if (e && typeof e === 'object' && e.message) return String(e.message);
  return typeof e === 'string' ? e : String(e);
}

// An error object as the page passes failures around: a message and the
// command-error code (none for plain-text failures).
function makeError(message, code) {
  const err = new Error(message);
  err.code = code === undefined || code === null ? undefined : code;
  return err;
}

function failureError(value) {
  if (value && typeof value === 'object') {
    const message = typeof value.message === 'string' ? value.message : JSON.stringify(value);
    return makeError(message, value.code);
  }
  return makeError(String(value));
}

// Sends a command; a failure becomes an error object with message and code.
async function call(cmd, args) {
  try {
    return await window.hz.invoke(cmd, args);
  } catch (e) {
    throw failureError(e);
  }
}

function setTitle(text) {
  try {
    window.hz.window.setTitle(text).catch(() => {});
  } catch (_) {
    // The title is cosmetic.
  }
}

function reveal(path) {
  window.hz.opener.reveal(path).catch(() => window.hz.opener.openPath(dirName(path)).catch(() => {}));
}

// The web view's local storage; a storage that refuses counts as empty and
// its write failures are ignored.
function storageGet(key) {
  try {
    return window.localStorage.getItem(key);
  } catch (_) {
    return null;
  }
}

function storageSet(key, value) {
  try {
    window.localStorage.setItem(key, value);
  } catch (_) {
    // Nothing is lost but a preference.
  }
}

function storageRemove(key) {
  try {
    window.localStorage.removeItem(key);
  } catch (_) {
    // As above.
  }
}

const TOAST_MS = 7000;
let toastTimer = null;

function toast(msg, actions = [], ms = TOAST_MS) {
  const box = $('toast');
  $('toastMsg').textContent = msg;
  const row = $('toastActions');
  row.textContent = '';
  for (const [label, action] of actions) {
    const b = document.createElement('button');
    b.type = 'button';
    b.textContent = label;
    b.addEventListener('click', () => {
      hideToast();
      action();
    });
    row.appendChild(b);
  }
  box.classList.remove('hidden');
  clearTimeout(toastTimer);
  toastTimer = setTimeout(hideToast, ms);
}

function hideToast() {
  clearTimeout(toastTimer);
  toastTimer = null;
  $('toast').classList.add('hidden');
}

const FOCUS_DELAY_MS = 30;
let dlgPrimary = null;

// The generic dialog: buttons are [label, value, primary]; resolves with the
// chosen button's value. Only its buttons close it.
function dlg(title, body, buttons = [['OK', true]]) {
  return new Promise((resolve) => {
    $('dlgTitle').textContent = title;
    $('dlgBody').innerHTML = body;
    const foot = $('dlgFoot');
    foot.textContent = '';
    dlgPrimary = null;
    for (const [label, value, primary] of buttons) {
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'btn';
      b.textContent = label;
      if (primary || buttons.length === 1) {
        b.classList.add('primary');
        if (!dlgPrimary) dlgPrimary = b;
      }
      b.addEventListener('click', () => {
        $('dlgModal').classList.add('hidden');
        dlgPrimary = null;
        resolve(value);
      });
      foot.appendChild(b);
    }
    $('dlgModal').classList.remove('hidden');
    setTimeout(() => {
      const field = $('dlgBody').querySelector('input, select');
      if (field) field.focus();
    }, FOCUS_DELAY_MS);
  });
}

$('dlgBody').addEventListener('keydown', (e) => {
  if (e.key !== 'Enter') return;
  e.preventDefault();
  if (dlgPrimary) dlgPrimary.click();
});

function closeMenus() {
  for (const m of document.querySelectorAll('.menu')) m.classList.add('hidden');
}

function toggleMenu(menu) {
  const wasOpen = !menu.classList.contains('hidden');
  closeMenus();
  if (!wasOpen) menu.classList.remove('hidden');
}

document.addEventListener('click', (e) => {
  if (!e.target.closest('.menuwrap, .splitbtn')) closeMenus();
});

$('toolsBtn').addEventListener('click', () => toggleMenu($('toolsMenu')));

function sheetOpen() {
  return ['compressModal', 'progressModal', 'pwModal', 'dlgModal'].some((id) => !$(id).classList.contains('hidden'));
}

function inTextField(el) {
  if (!el) return false;
  if (el.isContentEditable) return true;
  if (el.tagName === 'TEXTAREA' || el.tagName === 'SELECT') return true;
  if (el.tagName !== 'INPUT') return false;
  return !['button', 'checkbox', 'radio', 'range', 'submit', 'reset', 'file', 'color'].includes(el.type);
}

/* ======================================================================
   jobs: the job runner, the progress sheet and the password prompts
   ====================================================================== */

const POLL_MS = 120;
const SHEET_DELAY_MS = 250;
const SPEED_WINDOW_MS = 8000;
const TIME_LEFT_AFTER_MS = 1500;

let currentJob = null;
let lastJobSeconds = 0;
// Archive path -> the password typed for it last; lives as long as the page.
const passwords = Object.create(null);

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function resetProgressSheet(title) {
  $('pTitle').textContent = title;
  const fill = $('pFill');
  fill.classList.remove('striped', 'indet');
  fill.style.width = '0%';
  $('pPct').textContent = '0%';
  $('pStats').textContent = '';
  $('pCurrent').textContent = '';
  $('pCancel').disabled = false;
}

function drawProgress(state, done, total, speed, elapsed, sinceStartMs) {
  const fill = $('pFill');
  if (total > 0 && done >= total && state === 'running') {
    fill.classList.remove('indet');
    fill.classList.add('striped');
    fill.style.width = '100%';
    $('pPct').textContent = 'Finishing…';
    $('pStats').textContent = 'Compressing the last part · ' + fmtTime(elapsed) + ' so far';
  } else if (total > 0) {
    const pct = Math.min(99, (done / total) * 100);
    fill.classList.remove('indet', 'striped');
    fill.style.width = pct.toFixed(1) + '%';
    $('pPct').textContent = Math.floor(pct) + '%';
    let stats = fmtSize(done) + ' of ' + fmtSize(total);
    if (speed > 0) stats += ' · ' + fmtSize(speed) + '/s';
    const left = (total - done) / speed;
    if (Number.isFinite(left) && sinceStartMs > TIME_LEFT_AFTER_MS) stats += ' · ' + fmtTime(left) + ' left';
    $('pStats').textContent = stats;
  } else {
    fill.classList.remove('striped');
    fill.classList.add('indet');
    $('pPct').textContent = '';
  }
}

// Drives one job from its start command's answer (its id) to its result.
async function runJob(title, startPromise) {
  const id = await startPromise;
  currentJob = id;
  resetProgressSheet(title);
  const sheetTimer = setTimeout(() => $('progressModal').classList.remove('hidden'), SHEET_DELAY_MS);
  const t0 = performance.now();
  const samples = [];  // [time ms, bytes done]
  try {
    for (;;) {
      await sleep(POLL_MS);
      const status = await window.hz.invoke(CMD.jobStatus, { id });
      const now = performance.now();
      const progress = status.progress || {};
      const done = progress.done || 0;
      const total = progress.total || 0;
      samples.push([now, done]);
      while (samples.length && now - samples[0][0] >= SPEED_WINDOW_MS) samples.shift();
      let speed = 0;
      if (samples.length >= 2) {
        const [tOld, dOld] = samples[0];
        const [tNew, dNew] = samples[samples.length - 1];
        if (tNew > tOld) speed = (dNew - dOld) / ((tNew - tOld) / 1000);
      }
      const elapsed = (now - t0) / 1000;
      drawProgress(status.state, done, total, speed, elapsed, now - t0);
      $('pCurrent').textContent = progress.current || '';
      if (status.state === 'done') {
        lastJobSeconds = elapsed;
        return status.result;
      }
      if (status.state === 'failed') throw makeError(status.message, status.code);
      if (status.state === 'missing') throw makeError('Job lost');
    }
  } finally {
    clearTimeout(sheetTimer);
    $('progressModal').classList.add('hidden');
    window.hz.invoke(CMD.forgetJob, { id }).catch(() => {});
    currentJob = null;
  }
}

$('pCancel').addEventListener('click', () => {
  if (currentJob === null) return;
  window.hz.invoke(CMD.cancelJob, { id: currentJob }).catch(() => {});
  $('pCancel').disabled = true;
  $('pTitle').textContent = 'Cancelling…';
});

let pwResolve = null;

function settlePassword(value) {
  $('pwModal').classList.add('hidden');
  const resolve = pwResolve;
  pwResolve = null;
  if (resolve) resolve(value);
}

// Asks for the password of the archive at `path`; resolves with the typed
// text, or null when the user cancels.
function askPassword(path, wrong) {
  if (pwResolve) settlePassword(null);
  return new Promise((resolve) => {
    pwResolve = resolve;
    $('pwFor').textContent = baseName(path);
    const input = $('pwInput');
    input.value = '';
    input.type = 'password';
    $('pwErr').classList.toggle('hidden', !wrong);
    $('pwModal').classList.remove('hidden');
    setTimeout(() => input.focus(), FOCUS_DELAY_MS);
  });
}

$('pwForm').addEventListener('submit', (e) => {
  e.preventDefault();
  settlePassword($('pwInput').value);
});
$('pwCancel').addEventListener('click', () => settlePassword(null));
$('pwShow').addEventListener('click', () => {
  const input = $('pwInput');
  input.type = input.type === 'password' ? 'text' : 'password';
});

// The value the back end takes as "password": the text, or null.
function pwArg(pw) {
  return pw ? pw : null;
}

// Runs fn(password) and asks for a password as long as the back end wants
// one; a cancelled prompt fails with the code "cancelled".
async function withPassword(path, fn) {
  let wrong = false;
  for (;;) {
    try {
      return await fn(passwords[path]);
    } catch (e) {
      const code = e && e.code;
      if (code !== CODE.needPassword && code !== CODE.wrongPassword) throw e;
      if (code === CODE.wrongPassword || passwords[path]) wrong = true;
      const typed = await askPassword(path, wrong && path in passwords);
      if (typed === null || typed === undefined) throw makeError(CODE.cancelled, CODE.cancelled);
      passwords[path] = typed;
      wrong = true;
    }
  }
}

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
  items: [],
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

// A step generator (one that yields now and then and returns its result)
// as a job that runs in slices or is finished at once by whoever needs its
// result first.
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

// Runs a job to its end at once.
function runAll(job) {
  while (!job.step());
  return job.value;
}

// Files carry no child map: most nodes are files.
function makeNode(name, path, dir) {
  return { name, path, dir, kids: dir ? new Map() : null, size: 0, packed: 0, encrypted: false, count: 0, kind: null, ord: -1, lname: '' };
}

function makeFolder(node) {
  node.dir = true;
  if (!node.kids) node.kids = new Map();
}

// The folder tree of a listing's entries (a step generator that returns the
// root). Entries of one folder mostly come together, so the previous
// entry's folder is tried first.
function* buildTree(entries) {
  const root = makeNode('', '', true);
  let folder = root;
  let folderPath = '';
  for (let n = 0; n < entries.length; n++) {
    if (n % STEP_UNITS === STEP_UNITS - 1) yield;
    const e = entries[n];
    let path = String(e.path);
    if (path.startsWith('/') || path.endsWith('/') || path.includes('//')) path = path.split('/').filter((x) => x !== '').join('/');
    if (!path) continue;
    const cut = path.lastIndexOf('/');
    if (cut < 0 ? folderPath !== '' : cut !== folderPath.length || !path.startsWith(folderPath)) {
      folderPath = cut < 0 ? '' : path.slice(0, cut);
      folder = folderAt(root, folderPath);
    }
    const name = path.slice(cut + 1);
    let node = folder.kids.get(name);
    if (!node) {
      node = makeNode(name, path, !!e.is_dir);
      folder.kids.set(name, node);
    }
    node.size = e.size || 0;
    node.packed = e.packed || 0;
    node.encrypted = !!e.encrypted;
    if (e.is_dir) makeFolder(node);
  }
  sumFolders(root);
  return root;
}

// The folder at a "/"-joined path, made (and files on the way made folders)
// where missing.
function folderAt(root, path) {
  let node = root;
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
    } else {
      makeFolder(kid);
    }
    node = kid;
    if (cut < 0) return node;
    from = cut + 1;
  }
}

// Folder sizes and file counts, bottom-up, without deep recursion.
function sumFolders(root) {
  const order = [];
  const stack = [root];
  while (stack.length) {
    const node = stack.pop();
    if (!node.dir) continue;
    order.push(node);
    for (const kid of node.kids.values()) stack.push(kid);
  }
  for (let i = order.length - 1; i >= 0; i--) {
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

// The view's index of one archive, built once when it opens: every node but
// the root in tree order (depth first, children in order of first
// appearance) as `all`, each with its place there (ord) and its lower-cased
// name (lname). Ranks by key, indexed by ord: by name, made by nameJob
// while the archive shows (finished at once when a sort needs them sooner;
// short lists sort with the collator until then); by size, packed size and
// type, made when first sorted by. A sort packs (folder or file, rank, ord)
// into one number per node.
function* indexSteps(entries) {
  const root = yield* buildTree(entries);
  const all = [];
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
    if (node.dir) walk.push(node.kids.values());
    if (all.length % STEP_UNITS === 0) yield;
  }
  const ordScale = 2 ** Math.ceil(Math.log2(all.length + 1));
  const ranks = { name: null, size: null, packed: null, type: null };
  return { root, all, ordScale, ranks, nameJob: stepJob(nameRanks(all)) };
}

// Ranks of nodes under one key: equal keys share a rank; `scale` is a power
// of two above every rank.
function makeRanks(byOrd, top) {
  return { byOrd, scale: 2 ** Math.ceil(Math.log2(top + 2)) };
}

// Sorts arr in runs with the engine's own sort and merges the runs, yielding
// between pieces of work; cmp null compares texts by code units. Stable.
function* sortSteps(arr, cmp) {
  const RUN = 32768;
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
let nameKeyOf = (name, ord) => {
  nameKeyOf = makeNameKey();
  return nameKeyOf(name, ord);
};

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

function ranksBy(key) {
  const { ranks, all, nameJob } = arc.index;
  if (!ranks[key]) ranks[key] = key === 'name' ? runAll(nameJob) : key === 'type' ? typeRanks(all) : valueRanks(all, key);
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

// Folders first, then by the sort key's rank (reversed when descending),
// then in tree order: one number per node, sorted as numbers.
function sortNodes(list) {
  const { all, ordScale, ranks } = arc.index;
  if (arc.sort === 'name' && !ranks.name && list.length <= COLLATOR_SORT_MAX) {
    const sign = arc.asc ? 1 : -1;
    return list.sort((a, b) => (a.dir !== b.dir ? (a.dir ? -1 : 1) : sign * nameCollator.compare(a.name, b.name)));
  }
  const { byOrd, scale } = ranksBy(arc.sort);
  const top = scale - 1;
  const keys = new Float64Array(list.length);
  for (let i = 0; i < list.length; i++) {
    const node = list[i];
    const rank = arc.asc ? byOrd[node.ord] : top - byOrd[node.ord];
    keys[i] = ((node.dir ? 0 : scale) + rank) * ordScale + node.ord;
  }
  keys.sort();
  const out = new Array(list.length);
  for (let i = 0; i < keys.length; i++) out[i] = all[keys[i] % ordScale];
  return out;
}

function currentItems() {
  let list;
  if (!arc.query) {
    const kids = nodeAt(arc.cwd).kids;
    list = kids ? Array.from(kids.values()) : [];
  } else {
    const q = arc.query.toLowerCase();
    list = arc.index.all.filter((node) => node.lname.includes(q));
  }
  return sortNodes(list);
}

function rowHtml(node, i) {
  const shown = arc.query ? node.path : node.name;
  const lock = node.encrypted && !node.dir ? ICON.padlock : '';
  const size = node.dir ? node.count + ' items' : fmtSize(node.size);
  const packed = node.packed > 0 && !arc.listing.solid ? fmtSize(node.packed) : '';
  const sel = arc.sel.has(node.path) ? ' class="sel"' : '';
  return `<tr data-i="${i}"${sel}><td title="${esc(node.path)}"><span class="nm">${iconHtml(node.name, node.dir)}` +
    `<span class="txt">${esc(shown)}</span>${lock}</span></td><td class="num">${esc(size)}</td>` +
    `<td class="num packed">${esc(packed)}</td><td class="type">${esc(TYPE_NAME[nodeKind(node)])}</td></tr>`;
}

function renderCrumbs() {
  const pieces = arc.cwd ? arc.cwd.split('/') : [];
  let html = `<button type="button" data-path="">${esc(baseName(arc.path))}</button>`;
  let acc = '';
  for (const piece of pieces) {
    acc = acc ? acc + '/' + piece : piece;
    html += `<span class="sep">›</span><button type="button" data-path="${esc(acc)}">${esc(piece)}</button>`;
  }
  if (arc.query) {
    html += `<span class="sep">›</span><button type="button" class="inert" disabled>${esc('Search: “' + arc.query + '”')}</button>`;
  }
  $('crumbs').innerHTML = html;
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
  body.innerHTML = '<tr><td></td></tr>';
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
  $('rows').innerHTML = parts.join('');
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

function renderRows() {
  renderCrumbs();
  for (const th of document.querySelectorAll('#files th[data-sort]')) {
    const on = th.dataset.sort === arc.sort;
    th.classList.toggle('sorted', on);
    th.classList.toggle('asc', on && arc.asc);
    th.classList.toggle('desc', on && !arc.asc);
  }
  arc.items = currentItems();
  drawRows(true);
  $('emptyFolder').classList.toggle('hidden', arc.items.length > 0);
  updateSelbar();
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
  arc.cwd = path;
  renderRows();
}

function isNarrow() {
  return window.matchMedia(NARROW_QUERY).matches;
}

function previewOpen() {
  return !$('preview').classList.contains('hidden');
}

function openNode(node) {
  if (node.dir) {
    arc.query = '';
    goTo(node.path);
  } else {
    preview(node);
  }
}

function rowOf(e) {
  const tr = e.target.closest('#rows tr');
  return tr ? +tr.dataset.i : -1;
}

$('rows').addEventListener('click', (e) => {
  const i = rowOf(e);
  if (i < 0) return;
  const node = arc.items[i];
  const range = e.shiftKey && arc.lastClick !== null;
  const narrow = isNarrow();
  if (narrow && !range && arc.sel.size === 0) {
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
  if (i < 0) return;
  const node = arc.items[i];
  if (node.dir) {
    arc.query = '';
    arc.sel = new Set();
    arc.lastClick = null;
    goTo(node.path);
  } else {
    preview(node);
  }
});

let holdTimer = null;

function cancelHold() {
  clearTimeout(holdTimer);
  holdTimer = null;
}

$('rows').addEventListener('touchstart', (e) => {
  const i = rowOf(e);
  cancelHold();
  if (i < 0) return;
  holdTimer = setTimeout(() => {
    holdTimer = null;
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
    if (key === arc.sort) {
      arc.asc = !arc.asc;
    } else {
      arc.sort = key;
      arc.asc = key === 'name';
    }
    renderRows();
  });
}

$('crumbs').addEventListener('click', (e) => {
  const b = e.target.closest('button[data-path]');
  if (!b) return;
  arc.query = '';
  $('search').value = '';
  goTo(b.dataset.path);
});

let searchTimer = null;
$('search').addEventListener('input', () => {
  clearTimeout(searchTimer);
  searchTimer = setTimeout(() => {
    arc.query = $('search').value.trim();
    renderRows();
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

function summaryText(listing) {
  let files = 0;
  let sum = 0;
  for (const e of listing.entries) {
    if (e.is_dir) continue;
    files++;
    sum += e.size || 0;
  }
  const parts = [files.toLocaleString() + (files === 1 ? ' file' : ' files'), fmtSize(sum) + ' → ' + fmtSize(listing.archive_size)];
  if (sum > 0) {
    const ratio = Math.round((1 - listing.archive_size / sum) * 100);
    if (ratio > 0) parts.push(ratio + '% smaller');
  }
  if (listing.encrypted) parts.push('🔒 encrypted');
  if (listing.solid) parts.push('solid');
  return parts.join(' · ');
}

// Listings in the order they arrived: building the view of one stops when
// a newer one arrives.
let listingSeq = 0;

async function openArchive(path) {
  let listing;
  try {
    listing = await withPassword(path, (pw) => call(CMD.listArchive, { path, password: pwArg(pw) }));
  } catch (e) {
    if (e.code === CODE.cancelled) return;
    if (e.code === CODE.unsupported) {
      const body = `<p>${esc(baseName(path))} isn't an archive Halvern Zip can open. Do you want to compress it instead?</p>`;
      if (await dlg('Not an archive', body, [['Cancel', false], ['Compress it', true, true]])) openCompress([path]);
      return;
    }
    const buttons = [['Close', false]];
    if (e.code === CODE.corrupt) buttons.push(['Repair', true, true]);
    if (await dlg("Couldn't open the archive", `<p>${esc(errMsg(e))}</p>`, buttons)) repair(path);
    return;
  }
  const seq = ++listingSeq;
  const stale = () => seq !== listingSeq;
  const index = await runSliced(stepJob(indexSteps(listing.entries)), stale);
  if (!index) return;
  // A big root list needs the name ranks to show; otherwise they are made
  // while the user looks at the archive (below).
  if (index.root.kids.size > COLLATOR_SORT_MAX && !(await runSliced(index.nameJob, stale))) return;
  arc.path = path;
  arc.listing = listing;
  arc.tree = index.root;
  arc.index = index;
  arc.cwd = '';
  arc.sel = new Set();
  arc.query = '';
  arc.lastClick = null;
  $('search').value = '';
  clearTimeout(searchTimer);
  const name = baseName(path);
  $('arcName').textContent = name;
  $('arcName').title = path;
  setBadge($('arcBadge'), badgeText(listing.format));
  $('arcMeta').textContent = summaryText(listing);
  hidePreview();
  show('archive');
  renderRows();
  addRecent(path);
  setTitle(name + ' - ' + APP_NAME);
  runSliced(index.nameJob, stale).then((names) => {
    if (names) index.ranks.name = names;
  });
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

let pvUrl = null;
// Each preview request takes the next number; an answer for an older number
// is dropped. pvEntry is the archive and entry the panel shows or is
// fetching, so that asking for it again (a double click is two clicks and a
// double click) does nothing.
let pvSeq = 0;
let pvEntry = null;

function freePreviewUrl() {
  if (pvUrl) URL.revokeObjectURL(pvUrl);
  pvUrl = null;
}

function hidePreview() {
  pvSeq++;
  pvEntry = null;
  $('preview').classList.add('hidden');
  freePreviewUrl();
  $('pvBody').textContent = '';
  $('pvBody').className = 'pvbody';
}

$('pvClose').addEventListener('click', hidePreview);

function showNoPreview(node) {
  const body = $('pvBody');
  body.className = 'pvbody';
  body.innerHTML = iconHtml(node.name, false, 'bigtile') + '<div class="muted">No preview for this file type.</div>';
}

function previewSizeText(node) {
  let text = fmtSize(node.size);
  if (node.packed > 0 && !arc.listing.solid) text += ' · packed ' + fmtSize(node.packed);
  return text;
}

function previewFoot(node) {
  const foot = $('pvFoot');
  foot.innerHTML = `<span id="pvSize">${esc(previewSizeText(node))}</span>`;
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
  pvUrl = URL.createObjectURL(new Blob([bytes], { type: MIME[extOf(node.name)] || 'application/octet-stream' }));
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
  el.src = pvUrl;
  body.appendChild(el);
}

async function preview(node) {
  const archive = arc.path;
  if (previewOpen() && pvEntry && pvEntry.archive === archive && pvEntry.path === node.path) return;
  const seq = ++pvSeq;
  pvEntry = { archive, path: node.path };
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
  const movedOn = () => seq !== pvSeq || arc.path !== archive || !previewOpen();
  let bytes;
  try {
    bytes = await withPassword(archive, (pw) => call(CMD.previewEntry, { path: archive, entry: node.path, password: pwArg(pw) }));
  } catch (e) {
    if (movedOn()) return;
    if (e.code === CODE.cancelled) {
      hidePreview();
    } else {
      body.textContent = errMsg(e);
      pvEntry = null;
    }
    return;
  }
  if (movedOn()) return;
  freePreviewUrl();
  if (!(bytes instanceof Uint8Array)) bytes = new Uint8Array(0);
  if (MEDIA_KINDS.has(kind)) previewMedia(node, kind, bytes);
  else previewText(node, bytes);
}

/* ======================================================================
   flows: extraction, test, repair, split and join
   ====================================================================== */

const EXTRACT_MODE_KEY = 'extractMode';
const EXTRACT_MODES = ['smart', 'here', 'folder', 'choose'];
const DEFAULT_PART_MB = 100;
const PART_SIZES = [['25 MB', 25], ['100 MB', 100], ['700 MB', 700], ['2 GB', 2000], ['4 GB', 4000]];

// The native open dialog for one file; the chosen path, or nothing.
async function pickFile(title, filters) {
  const opts = { title, multiple: false };
  if (filters) opts.filters = filters;
  let picked;
  try {
    picked = await window.hz.dialog.open(opts);
  } catch (_) {
    return null;
  }
  if (Array.isArray(picked)) picked = picked[0];
  return picked || null;
}

// The native folder dialog for one folder; the chosen path, or nothing.
async function pickFolder(title, defaultPath) {
  let picked;
  try {
    picked = await window.hz.dialog.open({ title, directory: true, multiple: false, defaultPath });
  } catch (_) {
    return null;
  }
  if (Array.isArray(picked)) picked = picked[0];
  return picked || null;
}

// Opens a folder with the system; reveals it when that fails.
function openFolder(path) {
  window.hz.opener.openPath(path).catch(() => reveal(path));
}

function trimSeparators(p) {
  const t = String(p).replace(/[/\\]+$/, '');
  return t || p;
}

function resultLine(ok, text) {
  return `<div class="result"><span class="dot${ok ? '' : ' bad'}">${ok ? '✓' : '!'}</span><span>${esc(text)}</span></div>`;
}

function reportBox(lines) {
  return `<div class="report">${lines.join('')}</div>`;
}

async function failureDialog(title, e) {
  await dlg(title, `<p>${esc(errMsg(e))}</p>`, [['Close', false]]);
}

// Runs a job flow to its result. A cancel ends it quietly; any other failure
// is shown in the dialog `failTitle`. Either way the answer is then null.
async function jobResult(failTitle, run) {
  try {
    return await run();
  } catch (e) {
    if (e.code !== CODE.cancelled) await failureDialog(failTitle, e);
    return null;
  }
}

// A job on an archive that may want its password: start_test, start_repair.
function archiveJob(title, cmd, path) {
  return withPassword(path, (pw) => runJob(title, call(cmd, { path, password: pwArg(pw) })));
}

// Extracts the archive at `path` (the open one by default): everything, or
// the entry paths of `only`, in one of the modes.
async function extractTo(mode, only = null, path = arc.path) {
  if (!path) return;
  const name = baseName(path);
  const whole = only === null || only === undefined;
  let result;
  try {
    let dest;
    if (mode === 'choose') {
      dest = await pickFolder('Extract to', dirName(path));
      if (!dest) return;
    } else {
      const d = await withPassword(path, (pw) => call(CMD.smartDestination, { path, password: pwArg(pw) }));
      dest = mode === 'here' ? d.here : mode === 'folder' ? d.folder : d.smart;
    }
    result = await withPassword(path, (pw) => runJob('Extracting ' + name, call(CMD.startExtract, {
      path,
      dest,
      options: { password: pwArg(pw), only: whole ? null : only, overwrite: 'rename', keep_going: false },
    })));
  } catch (e) {
    if (e.code === CODE.cancelled) {
      toast('Cancelled');
      return;
    }
    const buttons = [['Close', false]];
    if (e.code === CODE.corrupt || errMsg(e).includes('damaged')) buttons.push(['Recover what I can', true, true]);
    if (await dlg('Extraction failed', `<p>${esc(errMsg(e))}</p>`, buttons)) await repair(path);
    return;
  }
  const dest = result.dest;
  let label = 'Extracted to ' + baseName(dest);
  let target = dest;
  const top = whole && path === arc.path && arc.tree ? Array.from(arc.tree.kids.values()) : [];
  if (top.length === 1) {
    if (mode !== 'folder') {
      label = 'Extracted “' + top[0].name + '”';
      target = trimSeparators(dest) + pathSep() + top[0].name;
    }
  } else if (!whole && only.length === 1) {
    label = 'Extracted ' + baseName(only[0]);
  }
  toast(label, [['Show in folder', () => (target === dest ? openFolder(dest) : reveal(target))]]);
}

async function testArchive(path) {
  const r = await jobResult('Test failed', () => archiveJob('Testing ' + baseName(path), CMD.startTest, path));
  if (!r) return;
  const bad = Array.isArray(r.bad) ? r.bad : [];
  if (!bad.length) {
    await dlg('Test finished', resultLine(true, 'All ' + Number(r.ok).toLocaleString() + ' files are OK. No errors found.'));
    return;
  }
  const lines = bad.map(([entry, message]) => `<div><b>${esc(entry)}</b>: ${esc(message)}</div>`);
  const body = resultLine(false, r.ok + ' OK, ' + bad.length + ' damaged') + reportBox(lines);
  if (await dlg('Problems found', body, [['Close', false], ['Repair', true, true]])) await repair(path);
}

function repairSentence(recovered, lost) {
  let text = typeof recovered === 'number'
    ? 'Recovered ' + recovered + (recovered === 1 ? ' file' : ' files')
    : 'Recovered every readable file';
  if (lost.length) text += ', ' + lost.length + " couldn't be saved";
  return text + '.';
}

async function repair(path) {
  const r = await jobResult('Repair failed', () => archiveJob('Repairing ' + baseName(path), CMD.startRepair, path));
  if (!r) return;
  const lost = Array.isArray(r.lost) ? r.lost : [];
  let body = resultLine(!lost.length, repairSentence(r.recovered, lost));
  body += `<p class="muted saved">Saved as <b>${esc(baseName(r.output))}</b></p>`;
  if (lost.length) body += reportBox(lost.map((n) => `<div>${esc(n)}</div>`));
  if (await dlg('Repair finished', body, [['Close', false], ['Show', true, true]])) reveal(r.output);
}

async function splitFile(path) {
  const name = baseName(path);
  const options = PART_SIZES.map(([label, mb]) =>
    `<option value="${mb}"${mb === DEFAULT_PART_MB ? ' selected' : ''}>${esc(label)}</option>`).join('');
  const body = `<label for="partSize">Part size</label><select id="partSize">${options}</select>` +
    '<p class="muted note">Parts are saved next to the file as .001, .002… Halvern Zip opens them directly, ' +
    'and 7-Zip and WinRAR can join them.</p>';
  if (!(await dlg('Split ' + name, body, [['Cancel', false], ['Split', true, true]]))) return;
  const partMb = Number($('partSize').value);
  const r = await jobResult('Split failed', () => runJob('Splitting ' + name, call(CMD.startSplit, { path, partMb })));
  if (!r) return;
  const parts = Array.isArray(r.parts) ? r.parts : [];
  toast('Made ' + parts.length + ' parts', [['Show', () => reveal(parts[0])]]);
}

async function joinParts(path) {
  const r = await jobResult('Join failed', () => runJob('Joining parts', call(CMD.startJoin, { path })));
  if (!r) return;
  toast('Joined into ' + baseName(r.output), [['Show', () => reveal(r.output)]]);
}

$('extractAll').addEventListener('click', () => {
  const mode = storageGet(EXTRACT_MODE_KEY);
  extractTo(EXTRACT_MODES.includes(mode) ? mode : 'smart');
});

$('extractMore').addEventListener('click', async () => {
  const path = arc.path;
  if (!path) return;
  try {
    const d = await window.hz.invoke(CMD.smartDestination, { path, password: pwArg(passwords[path]) });
    $('exFolderName').textContent = baseName(d.folder) + '/';
  } catch (_) {
    // The line keeps its text.
  }
  toggleMenu($('extractMenu'));
});

for (const item of document.querySelectorAll('#extractMenu [data-mode]')) {
  item.addEventListener('click', () => {
    closeMenus();
    extractTo(item.dataset.mode);
  });
}

$('extractSel').addEventListener('click', () => extractTo('choose', Array.from(arc.sel)));
$('testBtn').addEventListener('click', () => testArchive(arc.path));

const JOIN_FILTER = [{ name: 'First part', extensions: ['001'] }];

async function runTool(tool) {
  const onArchive = arc.path && !$('archive').classList.contains('hidden');
  if (tool === 'test' || tool === 'repair') {
    const run = tool === 'test' ? testArchive : repair;
    if (onArchive) return run(arc.path);
    const picked = await pickFile(tool === 'test' ? 'Archive to test' : 'Archive to repair', ARCH_FILTER);
    if (picked) await run(picked);
  } else if (tool === 'split') {
    const picked = await pickFile('File to split');
    if (picked) await splitFile(picked);
  } else if (tool === 'join') {
    const picked = await pickFile('First part (.001)', JOIN_FILTER);
    if (picked) await joinParts(picked);
  }
}

for (const item of document.querySelectorAll('#toolsMenu [data-tool]')) {
  item.addEventListener('click', () => {
    closeMenus();
    runTool(item.dataset.tool);
  });
}

/* ======================================================================
   compress: the compress sheet and the one-click compression
   ====================================================================== */

const FMT_KEY = 'fmt';
const LEVEL_KEY = 'level';
const DEFAULT_LEVEL = 5;
const FORMAT_BUTTONS = ['zip', '7z', 'tar-zst', 'more'];
const LEVELS = ['Fastest', 'Very fast', 'Fast', 'Quick', 'Normal', 'Good', 'Strong', 'Maximum', 'Ultra'];
const PASSWORD_FORMATS = new Set(['zip', '7z']);
const SINGLE_FILE_FORMATS = new Set(['gz', 'xz', 'zst', 'bz2']);
// Longest first, so that .tar.gz goes as a whole and not as .gz.
const ARCHIVE_SUFFIXES = ['.tar.gz', '.tar.xz', '.tar.zst', '.tar.bz2', '.zip', '.7z', '.tar', '.gz', '.xz', '.zst', '.bz2'];

function storedFormat() {
  const f = storageGet(FMT_KEY);
  return FORMAT_BUTTONS.includes(f) ? f : 'zip';
}

function storedLevel() {
  const n = Number(storageGet(LEVEL_KEY));
  return Number.isInteger(n) && n >= 1 && n <= 9 ? n : DEFAULT_LEVEL;
}

const cmp = {
  sources: [],
  format: storedFormat(),
  destTouched: false,
  info: [],
};

// Answers that arrive after a newer request was sent are dropped.
let infoSeq = 0;
let nameSeq = 0;

function compressOpen() {
  return !$('compressModal').classList.contains('hidden');
}

function closeCompress() {
  $('compressModal').classList.add('hidden');
}

function openCompress(paths) {
  cmp.sources = Array.from(new Set(paths));
  cmp.destTouched = false;
  cmp.info = [];
  const pw = $('cPassword');
  pw.value = '';
  pw.type = 'password';
  $('splitSel').value = '0';
  $('splitCustom').classList.add('hidden');
  $('level').value = String(storedLevel());
  $('sources').textContent = '';
  $('destPath').value = '';
  $('compressModal').classList.remove('hidden');
  return refreshCompress();
}

async function refreshCompress() {
  const seq = ++infoSeq;
  const info = await call(CMD.pathInfo, { paths: cmp.sources });
  if (seq !== infoSeq) return;
  cmp.info = info;
  $('sources').innerHTML = info.map((f, i) =>
    `<span class="chip" title="${esc(f.path)}">${iconHtml(baseName(f.path), f.is_dir)}` +
    `<span class="cname">${esc(baseName(f.path))}</span><span class="muted">${esc(fmtSize(f.size))}</span>` +
    `<button type="button" class="x" data-i="${i}" title="Remove">×</button></span>`).join('');
  await updateFormatUi();
}

function realFormat() {
  return cmp.format === 'more' ? $('moreFormats').value : cmp.format;
}

// The user's name with its archive extension swapped for the format's.
function withExtension(name, format) {
  const lower = name.toLowerCase();
  const suffix = ARCHIVE_SUFFIXES.find((x) => lower.endsWith(x));
  const stem = suffix ? name.slice(0, name.length - suffix.length) : name;
  return stem + '.' + format.replace('-', '.');
}

async function updateFormatUi() {
  const f = realFormat();
  for (const b of document.querySelectorAll('#formatGrid [data-fmt]')) b.classList.toggle('on', b.dataset.fmt === cmp.format);
  $('moreFormats').classList.toggle('hidden', cmp.format !== 'more');
  $('zstdRow').classList.toggle('hidden', f !== 'zip');

  const pw = $('cPassword');
  const pwAllowed = PASSWORD_FORMATS.has(f);
  pw.disabled = !pwAllowed;
  $('cShowPw').disabled = !pwAllowed;
  $('pwWarn').classList.toggle('hidden', pwAllowed || pw.value === '');
  $('hideNamesRow').classList.toggle('hidden', !(f === '7z' && pw.value !== ''));

  const level = $('level');
  level.disabled = f === 'tar';
  $('levelName').textContent = f === 'tar' ? '(none)' : LEVELS[Number(level.value) - 1];

  const go = $('cGo');
  const oneFile = cmp.info.length === 1 && !cmp.info[0].is_dir;
  if (SINGLE_FILE_FORMATS.has(f) && !oneFile) {
    go.disabled = true;
    $('cSummary').textContent = 'Single-file formats hold one file. Use a TAR version.';
  } else {
    go.disabled = false;
    const n = cmp.info.length;
    const total = cmp.info.reduce((sum, x) => sum + (x.size || 0), 0);
    $('cSummary').textContent = n + (n === 1 ? ' item' : ' items') + ' · ' + fmtSize(total);
  }

  const dest = $('destPath');
  if (!cmp.destTouched && cmp.sources.length) {
    const seq = ++nameSeq;
    const sources = cmp.sources.slice();
    const name = await call(CMD.suggestArchiveName, { sources, format: f });
    if (seq === nameSeq && !cmp.destTouched) dest.value = name;
  } else if (cmp.destTouched) {
    dest.value = withExtension(dest.value, f);
  }
}

// " (42% smaller)", or nothing when the archive is not smaller.
function savedText(r) {
  if (!(r.original > 0) || r.size >= r.original) return '';
  // (original - size) / original keeps round savings round: 10% is 10, not 9.999….
  const pct = ((r.original - r.size) / r.original) * 100;
  return ' (' + (pct < 10 ? pct.toFixed(1) : String(Math.round(pct))) + '% smaller)';
}

function createdText(made, r) {
  return 'Created ' + made + ' · ' + fmtSize(r.size) + savedText(r) + ' · took ' + fmtTime(lastJobSeconds);
}

function splitMb() {
  const choice = $('splitSel').value;
  const n = choice === 'custom' ? Number($('splitCustom').value) : Number(choice);
  return Number.isFinite(n) && n >= 1 ? Math.floor(n) : 0;
}

// "Confirm password": true when the second entry matches; false after
// "Back" or after the mismatch notice.
async function confirmPassword(password) {
  const body = "<p class=\"muted\">Type the password again. If you forget it, the files can't be recovered.</p>" +
    '<input id="cConfirm" class="confirm" type="password" autocomplete="new-password" spellcheck="false">';
  if (!(await dlg('Confirm password', body, [['Back', false], ['Confirm', true, true]]))) return false;
  if ($('cConfirm').value === password) return true;
  await dlg("Passwords don't match", '<p>Please try again.</p>');
  return false;
}

async function createArchive() {
  const format = realFormat();
  const pwField = $('cPassword');
  const password = pwField.disabled ? '' : pwField.value;
  if (password && !(await confirmPassword(password))) return;
  const split = splitMb();
  const level = Number($('level').value);
  storageSet(FMT_KEY, cmp.format);
  storageSet(LEVEL_KEY, String(level));
  const dest = $('destPath').value;
  const req = {
    sources: cmp.sources.slice(),
    dest,
    options: {
      format,
      level,
      password: password || null,
      encrypt_names: $('hideNames').checked,
      zip_zstd: $('zipZstd').checked,
      threads: 0,
    },
    split_mb: split === 0 ? null : split,
  };
  closeCompress();
  let r;
  try {
    r = await runJob('Compressing to ' + baseName(dest), call(CMD.startCompress, { req }));
  } catch (e) {
    if (e.code === CODE.cancelled) toast('Cancelled. No archive was created.');
    else await failureDialog('Compression failed', e);
    return;
  }
  const parts = Array.isArray(r.parts) ? r.parts : [];
  const made = parts.length ? parts.length + ' parts' : baseName(r.dest);
  const actions = [['Show in folder', () => reveal(parts.length ? parts[0] : r.dest)]];
  if (!parts.length) actions.push(['Open', () => openArchive(r.dest)]);
  toast(createdText(made, r), actions);
}

// The launch actions "compress-zip" and "compress-7z": every path into one
// new archive with the suggested name, without the sheet.
async function compressQuick(format, paths) {
  const r = await jobResult('Compression failed', async () => {
    const dest = await call(CMD.suggestArchiveName, { sources: paths, format });
    const req = { sources: paths, dest, options: { format, level: storedLevel(), threads: 0 }, split_mb: null };
    return runJob('Compressing to ' + baseName(dest), call(CMD.startCompress, { req }));
  });
  if (!r) return;
  toast(createdText(baseName(r.dest), r), [['Show in folder', () => reveal(r.dest)]]);
}

async function addSources(opts) {
  let picked;
  try {
    picked = await window.hz.dialog.open(opts);
  } catch (_) {
    return;
  }
  if (!picked) return;
  cmp.sources.push(...(Array.isArray(picked) ? picked : [picked]));
  await refreshCompress();
}

$('sources').addEventListener('click', (e) => {
  const x = e.target.closest('button.x');
  if (!x) return;
  cmp.sources.splice(Number(x.dataset.i), 1);
  if (!cmp.sources.length) closeCompress();
  else refreshCompress();
});

$('addMore').addEventListener('click', () => addSources({ title: 'Add files', multiple: true }));
$('addFolder').addEventListener('click', () => addSources({ title: 'Add folder', multiple: true, directory: true }));

for (const b of document.querySelectorAll('#formatGrid [data-fmt]')) {
  b.addEventListener('click', () => {
    cmp.format = b.dataset.fmt;
    updateFormatUi();
  });
}
$('moreFormats').addEventListener('change', () => updateFormatUi());
$('level').addEventListener('input', () => updateFormatUi());
$('cPassword').addEventListener('input', () => updateFormatUi());
$('destPath').addEventListener('input', () => {
  cmp.destTouched = true;
});

$('cShowPw').addEventListener('click', () => {
  const pw = $('cPassword');
  pw.type = pw.type === 'password' ? 'text' : 'password';
});

$('splitSel').addEventListener('change', () => {
  $('splitCustom').classList.toggle('hidden', $('splitSel').value !== 'custom');
});

$('destPick').addEventListener('click', async () => {
  let picked;
  try {
    picked = await window.hz.dialog.save({ title: 'Save archive as', defaultPath: $('destPath').value });
  } catch (_) {
    return;
  }
  if (!picked) return;
  $('destPath').value = picked;
  cmp.destTouched = true;
});

$('cCancel').addEventListener('click', closeCompress);
$('cGo').addEventListener('click', createArchive);

/* ======================================================================
   launches: launch requests, open and new buttons, drops, recent list
   ====================================================================== */

// Requests with one action that arrive this close together (Explorer starts
// the program once per selected file) are acted on as one.
const LAUNCH_GATHER_MS = 450;
const RECENT_KEY = 'recent';
const RECENT_MAX = 12;

// The pending request: {action, paths, timer}, or null.
let launchQueue = null;

function queueLaunch(request) {
  if (!request || !Array.isArray(request.paths) || !request.paths.length) return;
  const action = request.action === 'open' ? 'auto' : String(request.action);
  if (launchQueue && launchQueue.action === action) {
    launchQueue.paths.push(...request.paths);
    clearTimeout(launchQueue.timer);
  } else {
    if (launchQueue) {
      clearTimeout(launchQueue.timer);
      flushLaunch();
    }
    launchQueue = { action, paths: request.paths.slice(), timer: null };
  }
  launchQueue.timer = setTimeout(flushLaunch, LAUNCH_GATHER_MS);
}

// Whether the back end reads the path as an archive; a failure says no.
async function isArchive(path) {
  try {
    return (await call(CMD.detectFormat, { path })) !== null;
  } catch (_) {
    return false;
  }
}

async function flushLaunch() {
  const pending = launchQueue;
  launchQueue = null;
  if (!pending) return;
  clearTimeout(pending.timer);
  const { action } = pending;
  let paths = Array.from(new Set(pending.paths));
  if (action.startsWith('extract') || action === 'test') {
    const found = await Promise.all(paths.map(isArchive));
    const archives = paths.filter((_, i) => found[i]);
    if (!archives.length) {
      toast(paths.length === 1 ? baseName(paths[0]) + " isn't an archive" : 'None of those are archives');
      return;
    }
    paths = archives;
  }
  if (action === 'auto' && paths.length > 1) return openCompress(paths);
  return handlePaths(paths, action);
}

const EXTRACT_ACTIONS = { 'extract-here': 'here', 'extract-smart': 'smart', 'extract-folder': 'folder', 'extract-to': 'choose' };

// Runs the flow an action names on a list of paths; flows on several
// archives run one after another.
async function handlePaths(paths, action = 'auto') {
  if (!paths || !paths.length) return;
  if (action in EXTRACT_ACTIONS) {
    for (const p of paths) await extractTo(EXTRACT_ACTIONS[action], null, p);
  } else if (action === 'test') {
    for (const p of paths) await testArchive(p);
  } else if (action === 'compress') {
    await openCompress(paths);
  } else if (action === 'compress-zip' || action === 'compress-7z') {
    await compressQuick(action === 'compress-zip' ? 'zip' : '7z', paths);
  } else if (paths.length === 1 && (await isArchive(paths[0]))) {
    await openArchive(paths[0]);
  } else {
    await openCompress(paths);
  }
}

function showDragVeil(on) {
  $('dragVeil').classList.toggle('hidden', !on);
  $('dropZone').classList.toggle('hot', on);
}

function onDragDrop(e) {
  if (e.type === 'enter' || e.type === 'over') {
    showDragVeil(true);
  } else if (e.type === 'leave') {
    showDragVeil(false);
  } else if (e.type === 'drop') {
    showDragVeil(false);
    const paths = Array.isArray(e.paths) ? e.paths : [];
    if (compressOpen()) {
      if (!paths.length) return;
      cmp.sources.push(...paths);
      refreshCompress();
    } else {
      handlePaths(paths, 'auto');
    }
  }
}

function setupDragDrop() {
  try {
    window.hz.onDragDrop(onDragDrop).catch(() => {});
  } catch (_) {
    // Without drop events the buttons still work.
  }
}

async function pickArchiveToOpen() {
  const picked = await pickFile('Open archive', ARCH_FILTER);
  if (picked) openArchive(picked);
}

async function pickFilesToCompress() {
  let picked;
  try {
    picked = await window.hz.dialog.open({ title: 'Choose files to compress', multiple: true });
  } catch (_) {
    return;
  }
  if (!picked) return;
  const paths = Array.isArray(picked) ? picked : [picked];
  if (paths.length) openCompress(paths);
}

$('openBtn').addEventListener('click', pickArchiveToOpen);
$('homeOpen').addEventListener('click', pickArchiveToOpen);
$('newBtn').addEventListener('click', pickFilesToCompress);
$('homeNew').addEventListener('click', pickFilesToCompress);

// The recent archives, newest first; anything unreadable counts as none.
function recent() {
  let list;
  try {
    list = JSON.parse(storageGet(RECENT_KEY));
  } catch (_) {
    return [];
  }
  return Array.isArray(list) ? list.filter((p) => typeof p === 'string') : [];
}

function addRecent(path) {
  const list = [path, ...recent().filter((p) => p !== path)].slice(0, RECENT_MAX);
  storageSet(RECENT_KEY, JSON.stringify(list));
}

function renderRecent() {
  const list = recent();
  $('recentWrap').classList.toggle('hidden', !list.length);
  $('recentList').innerHTML = list.map((p) => {
    const ext = extOf(baseName(p));
    return `<button type="button" class="ritem" data-path="${esc(p)}" title="${esc(p)}">` +
      `<span class="badge">${esc(ext ? ext.toUpperCase() : '?')}</span>` +
      `<span class="rtext"><span class="name">${esc(baseName(p))}</span><span class="folder">${esc(dirName(p))}</span></span></button>`;
  }).join('');
}

$('recentList').addEventListener('click', (e) => {
  const line = e.target.closest('[data-path]');
  if (line) openArchive(line.dataset.path);
});

$('clearRecent').addEventListener('click', () => {
  storageRemove(RECENT_KEY);
  renderRecent();
});

/* ======================================================================
   update: the update menu entry and the installer flow
   ====================================================================== */

const UPDATE_CMD = {
  check: 'check_update',
  download: 'download_update',
  progress: 'update_progress',
  install: 'install_update',
};
// When the last successful check ran, in ms since 1970, as decimal text.
const UPDATE_CHECKED_KEY = 'hzUpdateChecked';
const UPDATE_EVERY_MS = 86400000;
const UPDATE_AUTO_DELAY_MS = 4000;
const UPDATE_POLL_MS = 250;
const UPDATE_TOAST_MS = 15000;

// True from the start of a download until its outcome is shown: the offer
// may be accepted twice (dialog and toast), the download runs once.
let updating = false;

function updateVersionLine() {
  const version = platform.version || '';
  return platform.build ? 'Version ' + version + ' · build ' + platform.build : 'Version ' + version;
}

function lastUpdateCheck() {
  try {
    const stored = Number(localStorage.getItem(UPDATE_CHECKED_KEY));
    return Number.isFinite(stored) ? stored : 0;
  } catch (_) {
    return 0;
  }
}

function addUpdateMenu() {
  const entry = document.createElement('button');
  entry.type = 'button';
  entry.className = 'mi';
  entry.id = 'updateEntry';
  entry.innerHTML = '<b>Check for updates</b><small>' + esc(updateVersionLine()) + '</small>';
  entry.addEventListener('click', () => {
    closeMenus();
    checkForUpdate(true);
  });
  $('toolsMenu').appendChild(entry);
  if (platform.build && Date.now() - lastUpdateCheck() > UPDATE_EVERY_MS) {
    setTimeout(() => checkForUpdate(false), UPDATE_AUTO_DELAY_MS);
  }
}

async function checkForUpdate(manual) {
  let u;
  try {
    u = await call(UPDATE_CMD.check, {});
  } catch (e) {
    if (manual) dlg("Couldn't check for updates", `<p>${esc(errMsg(e))}</p>`);
    return;
  }
  try {
    localStorage.setItem(UPDATE_CHECKED_KEY, String(Date.now()));
  } catch (_) {
    // The next start checks again.
  }
  if (!u.newer) {
    if (manual) dlg(APP_NAME + ' is up to date', `<p>${esc('You have the newest version (build ' + u.current + ').')}</p>`);
    return;
  }
  if (!manual) {
    toast(APP_NAME + ' build ' + u.latest + ' is available', [['Update', () => installUpdate(u)]], UPDATE_TOAST_MS);
    return;
  }
  let text = 'Build ' + u.latest + ' is ready (you have build ' + u.current + ').';
  if (u.size) text += ' Download size: ' + fmtSize(u.size) + '.';
  let body = `<p>${esc(text)}</p>`;
  if (u.notes !== null && u.notes !== undefined && u.notes !== '') body += `<p class="muted updnotes">${esc(u.notes)}</p>`;
  if (await dlg('Update available', body, [['Later', false], ['Update now', true, true]])) installUpdate(u);
}

function drawUpdateProgress(p) {
  const done = (p && p.done) || 0;
  const total = (p && p.total) || 0;
  if (!total) return;
  const pct = Math.min(100, (done / total) * 100);
  $('pFill').style.width = pct.toFixed(1) + '%';
  $('pPct').textContent = Math.floor(pct) + '%';
  $('pStats').textContent = fmtSize(done) + ' of ' + fmtSize(total);
}

async function installUpdate(u) {
  if (updating) return;
  updating = true;
  resetProgressSheet('Downloading update');
  $('pCurrent').textContent = 'Build ' + u.latest;
  $('pCancel').disabled = true;
  $('progressModal').classList.remove('hidden');
  let polling = true;
  const timer = setInterval(() => {
    window.hz.invoke(UPDATE_CMD.progress, {}).then((p) => {
      if (polling) drawUpdateProgress(p);
    }, () => {});
  }, UPDATE_POLL_MS);
  let path = null;
  let failure = null;
  try {
    path = await call(UPDATE_CMD.download, { url: u.url, sha256: u.sha256, size: u.size || 0 });
  } catch (e) {
    failure = e;
  }
  polling = false;
  clearInterval(timer);
  $('progressModal').classList.add('hidden');
  $('pCancel').disabled = false;
  if (!failure) {
    try {
      await call(UPDATE_CMD.install, { path });
    } catch (e) {
      failure = e;
    }
  }
  updating = false;
  if (failure) updateFailed(failure);
}

function updateFailed(e) {
  dlg('Update failed', `<p>${esc(errMsg(e))}</p>`);
}

/* ======================================================================
   look: the small-screen layout switch
   ====================================================================== */

const NARROW_QUERY = '(max-width: 700px)';

/* ======================================================================
   start-up
   ====================================================================== */

async function init() {
  try {
    platform = await call(CMD.platformInfo, {});
  } catch (_) {
    // The defaults stay.
  }
  document.body.dataset.os = platform.os;
  renderRecent();
  setupDragDrop();
  addUpdateMenu();
  let request = null;
  try {
    request = await call(CMD.takeLaunch, {});
  } catch (_) {
    request = null;
  }
  if (request && Array.isArray(request.paths) && request.paths.length) queueLaunch(request);
  try {
    await window.hz.listen(EVENT.launch, (payload) => queueLaunch(payload));
  } catch (_) {
    // Without the event a later launch is not seen; the page still works.
  }
}

init();

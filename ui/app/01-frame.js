// Halvern Zip: the page's script, served as one file. It is written as one
// file per section under ui/app/ (frame, jobs, view, flows, compress,
// launches, update, look, start-up), numbered in the order the build joins
// them; they share one scope, so a section uses what an earlier one made.
// Each section keeps its state in one named object. It reaches the back end
// and the window only through the shell's script interface, window.hz.
'use strict';

/* ======================================================================
   frame: regions, views, sheets, commands, dialogs, toast, names, icons
   ====================================================================== */

const $ = (id) => document.getElementById(id);

const ESC = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

function esc(s) {
  return String(s).replace(/[&<>"']/g, (c) => ESC[c]);
}

// Markup made by html`...`: the only thing setHtml and dlg put into the page.
class Markup {
  #text;
  constructor(text) {
    this.#text = text;
  }
  toString() {
    return this.#text;
  }
}

function markupText(value) {
  if (value instanceof Markup) return value.toString();
  if (Array.isArray(value)) return value.map(markupText).join('');
  return esc(value);
}

// The one way markup is written: html`<td>${name}</td>` escapes every value
// put in, except markup made here (or a list of it), which goes in as it is.
function html(strings, ...values) {
  let text = strings[0];
  for (let i = 0; i < values.length; i++) text += markupText(values[i]) + strings[i + 1];
  return new Markup(text);
}

function setHtml(el, markup) {
  if (!(markup instanceof Markup)) throw new TypeError('markup must be made by html``');
  el.innerHTML = markup.toString();
}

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
  checkUpdate: 'check_update',
  downloadUpdate: 'download_update',
  updateProgress: 'update_progress',
  installUpdate: 'install_update',
};
const EVENT = { launch: 'launch' };
const CODE = {
  needPassword: 'need-password',
  wrongPassword: 'wrong-password',
  unsupported: 'unsupported',
  corrupt: 'corrupt',
  cancelled: 'cancelled',
};

const frameState = {
  // Platform facts; kept as they are until (and unless) platform_info answers.
  platform: { os: 'windows', storage_root: '', home: '' },
  toastTimer: null,
  // The dialog's primary button while it is open (Enter chooses it).
  dlgPrimary: null,
};

const VIEWS = ['home', 'archive'];

function show(view) {
  for (const v of VIEWS) $(v).classList.toggle('hidden', v !== view);
}

function pathSep() {
  return frameState.platform.os === 'windows' ? '\\' : '/';
}

function joinPath(dir, name) {
  const sep = pathSep();
  if (!dir) return name;
  return dir.endsWith('/') || dir.endsWith('\\') ? dir + name : dir + sep + name;
}

// Stroke icons on a 24-unit grid (the ones the script draws itself).
const ICON = {
  folder: html`<svg class="ic" viewBox="0 0 24 24"><path d="M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z"/></svg>`,
  padlock: html`<svg class="ic lock" viewBox="0 0 24 24"><rect x="5" y="11" width="14" height="10" rx="2"/><path d="M8 11V7a4 4 0 0 1 8 0v4"/></svg>`,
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
// Joins a size and its unit, so that a line never ends between them.
const NBSP = '\u00a0';

function fmtSize(n) {
  if (n === undefined || n === null) return '';
  if (n < 1024) return n + NBSP + 'B';
  let v = n / 1024;
  let u = 0;
  while (v >= 1024 && u < SIZE_UNITS.length - 1) {
    v /= 1024;
    u++;
  }
  const digits = v >= 100 ? 0 : v >= 10 ? 1 : 2;
  return v.toFixed(digits) + NBSP + SIZE_UNITS[u];
}

// Rounded before the split, so that a carry goes into the larger unit:
// 119.6 s is "2m 0s" and 3599.6 s "1h 0m", never "1m 60s" or "59m 60s".
function fmtTime(s) {
  if (!Number.isFinite(s) || s < 0) return '';
  if (s < 60) return Math.ceil(s) + 's';
  const secs = Math.round(s);
  if (secs < 3600) return Math.floor(secs / 60) + 'm ' + (secs % 60) + 's';
  const mins = Math.round(s / 60);
  return Math.floor(mins / 60) + 'h ' + (mins % 60) + 'm';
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
  const inner = isDir ? ICON.folder : extOf(name).slice(0, 4).toUpperCase();
  // Four letters (WEBM, WOFF) only fit the small tile in a smaller size.
  const wide = !isDir && inner.length === 4 ? ' wide' : '';
  return html`<span class="tile${wide} k-${kind}${extraClass ? ' ' + extraClass : ''}">${inner}</span>`;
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
  clearTimeout(frameState.toastTimer);
  frameState.toastTimer = setTimeout(hideToast, ms);
}

function hideToast() {
  clearTimeout(frameState.toastTimer);
  frameState.toastTimer = null;
  $('toast').classList.add('hidden');
}

const FOCUS_DELAY_MS = 30;

// The generic dialog: body is markup (html`...`), buttons are [label, value,
// primary]; resolves with the chosen button's value. Only its buttons close
// it.
function dlg(title, body, buttons = [['OK', true]]) {
  return new Promise((resolve) => {
    $('dlgTitle').textContent = title;
    setHtml($('dlgBody'), body);
    const foot = $('dlgFoot');
    foot.textContent = '';
    frameState.dlgPrimary = null;
    for (const [label, value, primary] of buttons) {
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'btn';
      b.textContent = label;
      if (primary || buttons.length === 1) {
        b.classList.add('primary');
        if (!frameState.dlgPrimary) frameState.dlgPrimary = b;
      }
      b.addEventListener('click', () => {
        $('dlgModal').classList.add('hidden');
        frameState.dlgPrimary = null;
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
  if (frameState.dlgPrimary) frameState.dlgPrimary.click();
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


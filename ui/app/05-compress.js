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
  // Answers that arrive after a newer request was sent are dropped: the
  // numbers of the last path-info and name requests.
  infoSeq: 0,
  nameSeq: 0,
};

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
  const seq = ++cmp.infoSeq;
  const info = await call(CMD.pathInfo, { paths: cmp.sources });
  if (seq !== cmp.infoSeq) return;
  cmp.info = info;
  const chips = info.map((f, i) => {
    const name = baseName(f.path);
    const text = html`<span class="cname">${name}</span><span class="muted">${fmtSize(f.size)}</span>`;
    const remove = html`<button type="button" class="x" data-i="${i}" title="Remove">×</button>`;
    return html`<span class="chip" title="${f.path}">${iconHtml(name, f.is_dir)}${text}${remove}</span>`;
  });
  setHtml($('sources'), html`${chips}`);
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
    const seq = ++cmp.nameSeq;
    const sources = cmp.sources.slice();
    const name = await call(CMD.suggestArchiveName, { sources, format: f });
    if (seq === cmp.nameSeq && !cmp.destTouched) dest.value = name;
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
  return 'Created ' + made + ' · ' + fmtSize(r.size) + savedText(r) + ' · took ' + fmtTime(jobState.lastJobSeconds);
}

function splitMb() {
  const choice = $('splitSel').value;
  const n = choice === 'custom' ? Number($('splitCustom').value) : Number(choice);
  return Number.isFinite(n) && n >= 1 ? Math.floor(n) : 0;
}

// "Confirm password": true when the second entry matches; false after
// "Back" or after the mismatch notice.
async function confirmPassword(password) {
  const note = html`<p class="muted">Type the password again. If you forget it, the files can't be recovered.</p>`;
  const field = html`<input id="cConfirm" class="confirm" type="password" autocomplete="new-password" spellcheck="false">`;
  const body = html`${note}${field}`;
  if (!(await dlg('Confirm password', body, [['Back', false], ['Confirm', true, true]]))) return false;
  if ($('cConfirm').value === password) return true;
  await dlg("Passwords don't match", html`<p>Please try again.</p>`);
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


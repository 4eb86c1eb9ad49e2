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
  return html`<div class="result"><span class="dot${ok ? '' : ' bad'}">${ok ? '✓' : '!'}</span><span>${text}</span></div>`;
}

function reportBox(lines) {
  return html`<div class="report">${lines}</div>`;
}

async function failureDialog(title, e) {
  await dlg(title, html`<p>${errMsg(e)}</p>`, [['Close', false]]);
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
    if (await dlg('Extraction failed', html`<p>${errMsg(e)}</p>`, buttons)) await repair(path);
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
  const lines = bad.map(([entry, message]) => html`<div><b>${entry}</b>: ${message}</div>`);
  const body = html`${resultLine(false, r.ok + ' OK, ' + bad.length + ' damaged')}${reportBox(lines)}`;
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
  const saved = html`<p class="muted saved">Saved as <b>${baseName(r.output)}</b></p>`;
  const report = lost.length ? reportBox(lost.map((n) => html`<div>${n}</div>`)) : '';
  const body = html`${resultLine(!lost.length, repairSentence(r.recovered, lost))}${saved}${report}`;
  if (await dlg('Repair finished', body, [['Close', false], ['Show', true, true]])) reveal(r.output);
}

async function splitFile(path) {
  const name = baseName(path);
  const options = PART_SIZES.map(([label, mb]) =>
    html`<option value="${mb}"${mb === DEFAULT_PART_MB ? html` selected` : ''}>${label}</option>`);
  const size = html`<label for="partSize">Part size</label><select id="partSize">${options}</select>`;
  const note = 'Parts are saved next to the file as .001, .002… Halvern Zip opens them directly, ' +
    'and 7-Zip and WinRAR can join them.';
  const body = html`${size}<p class="muted note">${note}</p>`;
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


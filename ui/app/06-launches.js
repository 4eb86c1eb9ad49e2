/* ======================================================================
   launches: launch requests, open and new buttons, drops, recent list
   ====================================================================== */

// Requests with one action that arrive this close together (Explorer starts
// the program once per selected file) are acted on as one.
const LAUNCH_GATHER_MS = 450;
const RECENT_KEY = 'recent';
const RECENT_MAX = 12;

// The pending request: {action, paths, timer}, or null.
const launchState = {
  // The request being gathered: { action, paths, timer }, or null.
  launchQueue: null,
};

function queueLaunch(request) {
  if (!request || !Array.isArray(request.paths) || !request.paths.length) return;
  const action = request.action === 'open' ? 'auto' : String(request.action);
  if (launchState.launchQueue && launchState.launchQueue.action === action) {
    launchState.launchQueue.paths.push(...request.paths);
    clearTimeout(launchState.launchQueue.timer);
  } else {
    if (launchState.launchQueue) {
      clearTimeout(launchState.launchQueue.timer);
      flushLaunch();
    }
    launchState.launchQueue = { action, paths: request.paths.slice(), timer: null };
  }
  launchState.launchQueue.timer = setTimeout(flushLaunch, LAUNCH_GATHER_MS);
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
  const pending = launchState.launchQueue;
  launchState.launchQueue = null;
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
  const items = list.map((p) => {
    const ext = extOf(baseName(p));
    const badge = html`<span class="badge">${ext ? ext.toUpperCase() : '?'}</span>`;
    const text = html`<span class="rtext"><span class="name">${baseName(p)}</span><span class="folder">${dirName(p)}</span></span>`;
    return html`<button type="button" class="ritem" data-path="${p}" title="${p}">${badge}${text}</button>`;
  });
  setHtml($('recentList'), html`${items}`);
}

$('recentList').addEventListener('click', (e) => {
  const line = e.target.closest('[data-path]');
  if (line) openArchive(line.dataset.path);
});

$('clearRecent').addEventListener('click', () => {
  storageRemove(RECENT_KEY);
  renderRecent();
});


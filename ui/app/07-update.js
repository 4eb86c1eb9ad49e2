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


/* ======================================================================
   update: the update menu entry and the installer flow
   ====================================================================== */

// When the last successful check ran, in ms since 1970, as decimal text.
const UPDATE_CHECKED_KEY = 'hzUpdateChecked';
const UPDATE_EVERY_MS = 86400000;
const UPDATE_AUTO_DELAY_MS = 4000;
const UPDATE_POLL_MS = 250;
const UPDATE_TOAST_MS = 15000;

const updateState = {
  // True from the start of a download until its outcome is shown: the offer
  // may be accepted twice (dialog and toast), the download runs once.
  updating: false,
};

function updateVersionLine() {
  const version = frameState.platform.version || '';
  return frameState.platform.build ? 'Version ' + version + ' · build ' + frameState.platform.build : 'Version ' + version;
}

function lastUpdateCheck() {
  const stored = Number(storageGet(UPDATE_CHECKED_KEY));
  return Number.isFinite(stored) ? stored : 0;
}

function addUpdateMenu() {
  const entry = document.createElement('button');
  entry.type = 'button';
  entry.className = 'mi';
  entry.id = 'updateEntry';
  setHtml(entry, html`<b>Check for updates</b><small>${updateVersionLine()}</small>`);
  entry.addEventListener('click', () => {
    closeMenus();
    checkForUpdate(true);
  });
  $('toolsMenu').appendChild(entry);
  if (frameState.platform.build && Date.now() - lastUpdateCheck() > UPDATE_EVERY_MS) {
    setTimeout(() => checkForUpdate(false), UPDATE_AUTO_DELAY_MS);
  }
}

async function checkForUpdate(manual) {
  let u;
  try {
    u = await call(CMD.checkUpdate, {});
  } catch (e) {
    if (manual) dlg("Couldn't check for updates", html`<p>${errMsg(e)}</p>`);
    return;
  }
  try {
    storageSet(UPDATE_CHECKED_KEY, String(Date.now()));
  } catch (_) {
    // The next start checks again.
  }
  if (!u.newer) {
    if (manual) dlg(APP_NAME + ' is up to date', html`<p>${'You have the newest version (build ' + u.current + ').'}</p>`);
    return;
  }
  if (!manual) {
    toast(APP_NAME + ' build ' + u.latest + ' is available', [['Update', () => installUpdate(u)]], UPDATE_TOAST_MS);
    return;
  }
  let text = 'Build ' + u.latest + ' is ready (you have build ' + u.current + ').';
  if (u.size) text += ' Download size: ' + fmtSize(u.size) + '.';
  const hasNotes = u.notes !== null && u.notes !== undefined && u.notes !== '';
  const body = html`<p>${text}</p>${hasNotes ? html`<p class="muted updnotes">${u.notes}</p>` : ''}`;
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
  if (updateState.updating) return;
  updateState.updating = true;
  resetProgressSheet('Downloading update');
  $('pCurrent').textContent = 'Build ' + u.latest;
  $('pCancel').disabled = true;
  $('progressModal').classList.remove('hidden');
  let polling = true;
  const timer = setInterval(() => {
    window.hz.invoke(CMD.updateProgress, {}).then((p) => {
      if (polling) drawUpdateProgress(p);
    }, () => {});
  }, UPDATE_POLL_MS);
  let path = null;
  let failure = null;
  try {
    path = await call(CMD.downloadUpdate, { url: u.url, sha256: u.sha256, size: u.size || 0 });
  } catch (e) {
    failure = e;
  }
  polling = false;
  clearInterval(timer);
  $('progressModal').classList.add('hidden');
  $('pCancel').disabled = false;
  if (!failure) {
    try {
      await call(CMD.installUpdate, { path });
    } catch (e) {
      failure = e;
    }
  }
  updateState.updating = false;
  if (failure) updateFailed(failure);
}

function updateFailed(e) {
  dlg('Update failed', html`<p>${errMsg(e)}</p>`);
}


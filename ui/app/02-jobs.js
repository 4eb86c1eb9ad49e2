/* ======================================================================
   jobs: the job runner, the progress sheet and the password prompts
   ====================================================================== */

const POLL_MS = 120;
const SHEET_DELAY_MS = 250;
const SPEED_WINDOW_MS = 8000;
const TIME_LEFT_AFTER_MS = 1500;

const jobState = {
  // The id of the job the progress sheet shows, or null.
  currentJob: null,
  // How long the last job that finished ran, in seconds.
  lastJobSeconds: 0,
  // Settles the open password prompt.
  pwResolve: null,
};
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
  jobState.currentJob = id;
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
        jobState.lastJobSeconds = elapsed;
        return status.result;
      }
      if (status.state === 'failed') throw makeError(status.message, status.code);
      if (status.state === 'missing') throw makeError('Job lost');
    }
  } finally {
    clearTimeout(sheetTimer);
    $('progressModal').classList.add('hidden');
    window.hz.invoke(CMD.forgetJob, { id }).catch(() => {});
    jobState.currentJob = null;
  }
}

$('pCancel').addEventListener('click', () => {
  if (jobState.currentJob === null) return;
  window.hz.invoke(CMD.cancelJob, { id: jobState.currentJob }).catch(() => {});
  $('pCancel').disabled = true;
  $('pTitle').textContent = 'Cancelling…';
});

function settlePassword(value) {
  $('pwModal').classList.add('hidden');
  const resolve = jobState.pwResolve;
  jobState.pwResolve = null;
  if (resolve) resolve(value);
}

// Asks for the password of the archive at `path`; resolves with the typed
// text, or null when the user cancels.
function askPassword(path, wrong) {
  if (jobState.pwResolve) settlePassword(null);
  return new Promise((resolve) => {
    jobState.pwResolve = resolve;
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


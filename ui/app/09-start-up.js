/* ======================================================================
   start-up
   ====================================================================== */

async function init() {
  try {
    frameState.platform = await call(CMD.platformInfo, {});
  } catch (_) {
    // The defaults stay.
  }
  document.body.dataset.os = frameState.platform.os;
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

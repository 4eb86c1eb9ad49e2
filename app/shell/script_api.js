// The window's script interface. The shell injects this file into the page
// before any page script runs; the browser tests inject the same file into
// a page served by their loopback host. Everything goes through one bridge:
// POST /ipc/<command> with a JSON body, relative to the page's own origin
// (hz://app/ in the window, http://127.0.0.1:<port>/ in the tests).
//
//   hz.invoke(cmd, args)        -> Promise of the answer: a JSON value, or a
//                                  Uint8Array for raw answers; rejects with
//                                  the failure value (a command-error object
//                                  {code, message} or a text)
//   hz.listen(event, fn)        -> Promise of an unlisten function; fn(payload)
//   hz.dialog.open(opts)        -> Promise of null | path | [paths]
//        opts: {multiple, directory, title, defaultPath,
//               filters: [{name, extensions: ["zip", ...]}]}
//   hz.dialog.save(opts)        -> Promise of null | path   (opts as above)
//   hz.dialog.message(text, {title, kind})  -> Promise of undefined
//   hz.opener.openPath(path), hz.opener.openUrl(url), hz.opener.reveal(path)
//   hz.window.setTitle(text)
//   hz.onDragDrop(fn)           -> Promise of an unlisten function;
//        fn({type: "enter" | "over" | "drop" | "leave", paths, position: {x, y}})
//
// Events reach the page through hz.__deliver(name, payload), which the shell
// calls by evaluating script. The shell holds the events of a name until the
// page listens for that name (shell.event.listen), so an event sent while the
// page loads is not lost.
(function () {
  'use strict';
  if (window.hz) return;

  const BRIDGE = '/ipc/';
  const listeners = new Map();  // event name -> Set of functions

  async function invoke(cmd, args) {
    const res = await fetch(BRIDGE + encodeURIComponent(cmd), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(args === undefined ? {} : args),
    });
    const type = (res.headers.get('Content-Type') || '').toLowerCase();
    let value;
    if (type.startsWith('application/json')) {
      const text = await res.text();
      try { value = JSON.parse(text); } catch (_) { value = text; }
    } else if (type.startsWith('text/')) {
      value = await res.text();
    } else {
      value = new Uint8Array(await res.arrayBuffer());
    }
    if (!res.ok) throw value;
    return value;
  }

  async function listen(event, fn) {
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Set()));
    set.add(fn);
    await invoke('shell.event.listen', { event });
    return () => { set.delete(fn); };
  }

  function deliver(event, payload) {
    const set = listeners.get(event);
    if (!set) return;
    for (const fn of Array.from(set)) {
      try { fn(payload); } catch (e) { setTimeout(() => { throw e; }); }
    }
  }

  const DRAG_EVENTS = { 'drag-enter': 'enter', 'drag-over': 'over', 'drag-drop': 'drop', 'drag-leave': 'leave' };

  async function onDragDrop(fn) {
    const offs = await Promise.all(Object.keys(DRAG_EVENTS).map((name) =>
      listen(name, (p) => fn({
        type: DRAG_EVENTS[name],
        paths: (p && p.paths) || [],
        position: (p && p.position) || { x: 0, y: 0 },
      }))));
    return () => offs.forEach((off) => off());
  }

  const hz = {
    invoke,
    listen,
    onDragDrop,
    dialog: {
      open: (opts) => invoke('shell.dialog.open', opts || {}),
      save: (opts) => invoke('shell.dialog.save', opts || {}),
      message: (text, opts) => invoke('shell.dialog.message', Object.assign({ text: String(text) }, opts || {})).then(() => undefined),
    },
    opener: {
      openPath: (path) => invoke('shell.opener.open_path', { path }).then(() => undefined),
      openUrl: (url) => invoke('shell.opener.open_url', { url }).then(() => undefined),
      reveal: (path) => invoke('shell.opener.reveal', { path }).then(() => undefined),
    },
    window: {
      setTitle: (title) => invoke('shell.window.set_title', { title: String(title) }).then(() => undefined),
    },
    __deliver: deliver,
  };
  Object.freeze(hz.dialog);
  Object.freeze(hz.opener);
  Object.freeze(hz.window);
  Object.defineProperty(window, 'hz', { value: Object.freeze(hz), writable: false, configurable: false });
})();

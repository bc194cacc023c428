// How the page loads, run before the program's kavrel.js: frame 0 as a poster while the
// program is on its way, the program, and once it plays, the manifest and the offline
// worker. Any failure to load or start ends the loading state with a note that says
// why and a button that tries again.
var Module = {};

(() => {
  const root = document.documentElement;

  // Shows the failure once, whichever comes first, and logs it for the developer. Its
  // button takes the focus, as the end note's does, so that the keyboard finds it.
  Module.failed = why => {
    if (Module.failure)
      return;
    Module.failure = why;
    console.error(`kavrel: ${why}`);
    document.getElementById('failure').textContent = `Kavrel could not start: ${why}.`;
    document.getElementById('failed').hidden = false;
    root.classList.remove('loading');
    document.getElementById('retry').focus();
  };
  document.getElementById('retry').addEventListener('click', () => location.reload());
  // Where the browser has no WebAssembly (some locked-down modes turn it off), the
  // program cannot run: its script is never loaded, and the note says why.
  if (typeof WebAssembly !== 'object') {
    Module.failed('this browser cannot run it (it has no WebAssembly)');
    return;
  }
  Module.onAbort = what => Module.failed(`the program stopped: ${what}`);
  // The program's script, loaded from here rather than by the HTML, so that a browser
  // that cannot run it never loads it; it runs once this script is done. One that does
  // not come, or comes as something other than a script, gives its error event; one
  // that ran has asked for its WebAssembly as it ran.
  const failedScript = () => Module.failed('the program kavrel.js did not load');
  const script = document.createElement('script');
  script.src = 'kavrel.js';
  script.addEventListener('error', failedScript);
  script.addEventListener('load', () => {
    if (!Module.instantiateWasm.asked)
      failedScript();
  });
  document.head.append(script);

  // Frame 0 decoded as the program decodes its frames (picture.cpp), so the same bytes
  // give the same pixels, and drawn where the program draws it at 1 canvas pixel to the
  // frame pixel: the drawing area's corner (2, 2), 508 x 382 shown. The program draws
  // it again at its own scale until its own frame 0 comes (main_window.cpp).
  // Taken up as the image the HTML preloads (see below for a fetch()).
  const image = new Image();
  image.src = 'frame00.jpg';
  image.decode()
    .then(() => createImageBitmap(image, { colorSpaceConversion: 'none', premultiplyAlpha: 'none' }))
    .then(poster => {
      if (Module.surface || Module.failure) {
        poster.close(); // the program has the canvas already, or will never have it
        return;
      }
      Module.poster = poster;
      const canvas = document.getElementById('Picture1').getContext('2d');
      canvas.imageSmoothingEnabled = false;
      canvas.drawImage(poster, 0, 0, 508, 382, 2, 2, 508, 382);
      performance.mark('kavrel: poster');
    })
    .catch(() => { /* no poster: the program's own frame 0 comes a little later */ });

  // The program's WebAssembly, asked for at once, beside the program's script: not
  // preloaded by the HTML, as a fetch() that joins a preload on its way gets the body
  // only once it is all there, too late to compile it as it arrives. Compiled as it
  // arrives where the browser can; from the downloaded bytes where streaming compilation
  // is refused (a host that types the file otherwise, a browser without it).
  const program = fetch('kavrel.wasm', { credentials: 'same-origin' });
  program.catch(() => { /* met where the program takes it up */ });
  async function instantiate(imports) {
    const response = await program;
    if (!response.ok)
      throw new Error(`kavrel.wasm: ${response.status} ${response.statusText}`);
    try {
      return await WebAssembly.instantiateStreaming(response, imports);
    } catch (error) {
      if (response.bodyUsed)
        throw error; // the bytes themselves failed
      return WebAssembly.instantiate(await response.arrayBuffer(), imports);
    }
  }
  Module.instantiateWasm = (imports, receive) => {
    Module.instantiateWasm.asked = true;
    instantiate(imports).then(result => receive(result.instance),
      error => Module.failed(`the program did not load (${error.message})`));
    return {};
  };

  // Once the program's first frame shows, the page leaves its loading state, links its
  // manifest and registers its offline worker: only then, so that on a slow link
  // neither the browser's fetch of the manifest's icons nor the worker's copy of the
  // page's files competes with the first visit's own loading. The page is offered for
  // installing once it can play.
  Module.firstFrame = () => {
    performance.mark('kavrel: playing');
    root.classList.remove('loading');
    Module.poster?.close();
    Module.poster = null;
    const manifest = document.createElement('link');
    manifest.rel = 'manifest';
    manifest.href = 'kavrel.webmanifest';
    document.head.append(manifest);
    if ('serviceWorker' in navigator)
      navigator.serviceWorker.register('kavrel-worker.js').then(followUpdates, error =>
        console.warn(`kavrel: the page will not work offline: ${error.message}`));
  };

  // A new build of the page, once its worker has all its files and waits: the page
  // says so, with a button that loads it. The button asks the waiting worker to take
  // over; every open page of the old build then reloads, into the new build whole
  // (the old build's cache goes as the new worker takes over, so a page that stayed
  // on the old build would mix the two). The page looks for a new build itself: as it
  // loads, and whenever it shows again. On a first visit no build runs the page yet:
  // nothing to replace.
  function followUpdates(registration) {
    const running = navigator.serviceWorker.controller;
    if (!running)
      return;
    let reloading = false;
    navigator.serviceWorker.addEventListener('controllerchange', () => {
      if (!reloading) {
        reloading = true;
        location.reload();
      }
    });
    const offer = () => {
      const waiting = registration.waiting;
      if (!waiting || waiting === running || Module.ended)
        return;
      document.getElementById('held').hidden = true; // the notes share one place
      document.getElementById('update').hidden = false;
      document.getElementById('load-update').onclick = () => registration.waiting?.postMessage('take over');
    };
    const installed = worker => worker?.addEventListener('statechange', () => worker.state === 'installed' && offer());
    registration.addEventListener('updatefound', () => installed(registration.installing));
    installed(registration.installing);
    offer();
    const check = () => registration.update().catch(() => { /* offline: the build running stays */ });
    check();
    document.addEventListener('visibilitychange', () => document.visibilityState === 'visible' && check());
  }
})();

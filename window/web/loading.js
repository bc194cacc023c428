// How the page loads, run before the program's kavrel.js: frame 0 as a poster while the
// program is on its way, the program, and once it plays, the manifest and the offline
// worker. Any failure to load or start ends the loading state with a note that says
// why and a button that tries again.
var Module = {};

(() => {
  const root = document.documentElement;

  // Shows the failure once, whichever comes first, and logs it for the developer.
  Module.failed = why => {
    if (Module.failure)
      return;
    Module.failure = why;
    console.error(`kavrel: ${why}`);
    document.getElementById('failure').textContent = `Kavrel could not start: ${why}.`;
    document.getElementById('failed').hidden = false;
    root.classList.remove('loading');
  };
  document.getElementById('retry').addEventListener('click', () => location.reload());
  // kavrel.js that does not come, or comes as something other than a script: its error
  // event, where it comes after this script has run; in any case, by the time the
  // document is parsed every deferred script has run, and kavrel.js asks for its
  // WebAssembly as it runs.
  const failedScript = () => Module.failed('the program kavrel.js did not load');
  document.querySelector('script[src="kavrel.js"]').addEventListener('error', failedScript);
  document.addEventListener('DOMContentLoaded', () => {
    if (!Module.instantiateWasm.asked)
      failedScript();
  });
  Module.onAbort = what => Module.failed(`the program stopped: ${what}`);
  if (typeof WebAssembly !== 'object') {
    Module.failed('this browser runs no WebAssembly');
    return;
  }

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
      navigator.serviceWorker.register('kavrel-worker.js').catch(error =>
        console.warn(`kavrel: the page will not work offline: ${error.message}`));
  };
})();

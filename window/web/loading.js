// How the page loads, run before the program inside kavrel.js: the window first, then
// the program, then, after its first frame, the offline worker.

// The program's WebAssembly is fetched once the page has painted its window: the
// window shows at once, before the largest file of the page is even asked for.
Module.instantiateWasm = (imports, receive) => {
  requestAnimationFrame(() => setTimeout(() => {
    WebAssembly.instantiateStreaming(fetch('kavrel.wasm', { credentials: 'same-origin' }), imports)
      .then(result => receive(result.instance), error => abort(`the program did not load: ${error}`));
  }));
  return {};
};

// Once the first frame shows, the page leaves its loading state, links its manifest and
// registers its offline worker: only then, so that on a slow link neither the browser's
// fetch of the manifest's icons nor the worker's copy of the page's files competes with
// the first visit's own loading. The page is offered for installing once it can play.
Module.firstFrame = () => {
  document.documentElement.classList.remove('loading');
  const manifest = document.createElement('link');
  manifest.rel = 'manifest';
  manifest.href = 'kavrel.webmanifest';
  document.head.append(manifest);
  if ('serviceWorker' in navigator)
    navigator.serviceWorker.register('kavrel-worker.js').catch(error =>
      console.warn(`kavrel: the page will not work offline: ${error.message}`));
};

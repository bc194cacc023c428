// Runs before the program, inside kavrel.js. Once the first frame shows, the page
// leaves its loading state and registers its offline worker: only then, so that on a
// slow link the worker's copy of the page's files does not compete with the first
// visit's own loading of them.
Module.firstFrame = () => {
  document.documentElement.classList.remove('loading');
  if ('serviceWorker' in navigator)
    navigator.serviceWorker.register('kavrel-worker.js').catch(error =>
      console.warn(`kavrel: the page will not work offline: ${error.message}`));
};

// WebKitGTK for the page's tests: MiniBrowser under WebKitWebDriver on an Xvfb display of
// its own, driven over the W3C WebDriver HTTP API with fetch(). The page object gives
// the few calls of puppeteer's Page the tests make, so that one test runs in every
// engine. Classic WebDriver reads no console, and MiniBrowser writes none for the
// private session automation gives it: the page's errors are caught in the page once
// it has loaded, and what the page logs while it loads by the console witness
// (witnessWebKit), a MiniBrowser of its own started without the driver.
import { spawn } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, readlinkSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';

const miniBrowser = process.env.KAVREL_MINIBROWSER || '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
// Room for the largest window the tests open at ratio 3: a 390 x 844 phone.
const screen = '2600x2800x24';
const sleep = ms => new Promise(resolve => setTimeout(resolve, ms));

// The processes of process group `group` that still run: a member killed but not yet
// reaped (a zombie: one whose parent died is reaped by init, which may take its time)
// runs no more and holds no file open.
function running(group) {
  const members = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name))
      continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${name}/stat`, 'utf8');
    } catch {
      continue; // gone meanwhile
    }
    // After the command's closing parenthesis: state, parent, process group.
    const [state, , processGroup] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    if (Number(processGroup) === group && state !== 'Z')
      members.push(Number(name));
  }
  return members;
}

// Ends the children's process groups, whatever is left of them, and resolves once no
// process of them runs any more (none still writes into the scratch folder).
export async function endGroups(children) {
  const groups = children.map(child => child.pid).filter(Boolean);
  for (const group of groups)
    try {
      process.kill(-group, 'SIGKILL');
    } catch { /* gone already */ }
  for (let waited = 0; groups.some(group => running(group).length > 0) && waited < 5000; waited += 20)
    await sleep(20);
}

// Starts Xvfb on a display it chooses itself, and resolves to the display's name.
function startXvfb(environment, children) {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', screen, '-nolisten', 'tcp'],
    { detached: true, stdio: ['ignore', 'ignore', 'ignore', 'pipe'], env: environment });
  children.push(xvfb);
  return new Promise((resolve, reject) => {
    let text = '';
    xvfb.stdio[3].on('data', data => {
      text += data;
      if (text.includes('\n'))
        resolve(`:${text.trim()}`);
    });
    xvfb.once('exit', code => reject(new Error(`Xvfb ended with ${code} before it served a display`)));
    xvfb.once('error', reject);
  });
}

// The browser's environment on `display`: its settings, caches and data in the scratch
// folder (no shader cache written as it ends), no accessibility bus, no sandbox (as
// root, as the tests may run, it has none to make).
const browserEnvironment = (environment, display, scratch) => ({
  ...environment, DISPLAY: display, GDK_BACKEND: 'x11', NO_AT_BRIDGE: '1', HOME: scratch,
  XDG_CONFIG_HOME: join(scratch, 'config'), XDG_CACHE_HOME: join(scratch, 'cache'), XDG_DATA_HOME: join(scratch, 'data'),
  MESA_SHADER_CACHE_DISABLE: 'true', WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS: '1',
});

// A port no one listens on, for the driver.
function freePort() {
  return new Promise((resolve, reject) => {
    const probe = createServer().listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    }).once('error', reject);
  });
}

// Whether process `pid` listens on 127.0.0.1's TCP port `port`, where the tests reach
// it: a listening IPv4 socket on the port (in /proc/net/tcp) that is one of the
// process's open files.
function listensOn(pid, port) {
  const inodes = new Set();
  for (const line of readFileSync('/proc/net/tcp', 'utf8').split('\n').slice(1)) {
    // sl local_address rem_address st ... inode: state 0A is LISTEN.
    const fields = line.trim().split(/\s+/);
    if (fields.length > 9 && fields[3] === '0A' && parseInt(fields[1].split(':')[1], 16) === port)
      inodes.add(`socket:[${fields[9]}]`);
  }
  if (inodes.size === 0)
    return false;
  let files;
  try {
    files = readdirSync(`/proc/${pid}/fd`);
  } catch {
    return false; // gone
  }
  return files.some(fd => {
    try {
      return inodes.has(readlinkSync(`/proc/${pid}/fd/${fd}`));
    } catch {
      return false;
    }
  });
}

// Starts WebKitWebDriver on a free port with the browser's environment `env`, and
// resolves to the driver and its port once the driver itself listens there. The port is
// free when chosen and let go before the driver takes it: meanwhile another process (a
// driver of another test run beside this one) may take it, and this driver then ends, or
// worse, the other answers what is meant for this one. So the driver is spoken to only
// once its own process is seen listening on the port, and one that ends first is started
// again on another port.
async function startDriver(env, children) {
  for (let attempt = 1; ; attempt++) {
    const port = await freePort();
    const driver = spawn('WebKitWebDriver', [`--port=${port}`], { detached: true, stdio: ['ignore', 'pipe', 'pipe'], env });
    children.push(driver);
    let output = '', ended = '';
    const keep = data => { output = (output + data).slice(-2000); };
    driver.stdout.on('data', keep);
    driver.stderr.on('data', keep);
    driver.once('exit', (code, signal) => { ended = `ended with ${signal ?? code}`; });
    driver.once('error', error => { ended = error.message; });
    const deadline = Date.now() + 20000;
    for (;;) {
      if (driver.pid && listensOn(driver.pid, port)) {
        driver.stdout.off('data', keep).resume();
        driver.stderr.off('data', keep).resume();
        return { driver, port };
      }
      if (ended || Date.now() > deadline)
        break;
      await sleep(20);
    }
    if (!ended)
      throw new Error(`WebKitWebDriver did not listen on port ${port} within 20 s: ${output}`);
    if (attempt >= 5)
      throw new Error(`WebKitWebDriver ${ended} on port ${port}, attempt ${attempt}: ${output}`);
  }
}

// The WebDriver keys by puppeteer's names; any other name is the character it types.
const keyValues = {
  Enter: '\uE007', Backspace: '\uE003', Escape: '\uE00C', Tab: '\uE004', Shift: '\uE008', ' ': ' ',
  NumpadMultiply: '\uE024', NumpadAdd: '\uE025', NumpadSubtract: '\uE027', NumpadDecimal: '\uE028',
  NumpadDivide: '\uE029',
};

// Runs `source`, a function's text, in the page with `args`, awaiting what it returns.
const asyncScript = source => `const args = Array.prototype.slice.call(arguments, 0, -1);
const done = arguments[arguments.length - 1];
Promise.resolve().then(() => (${source}).apply(null, args))
  .then(value => done({ value }), error => done({ error: String(error && error.stack || error) }));`;

// The session's page: navigation, scripts, the mouse, a finger, the keyboard, pictures.
function webDriverPage(call, { recorder }) {
  const evaluate = async (fn, ...args) => {
    const { value, error } = await call('POST', '/execute/async', { script: asyncScript(String(fn)), args });
    if (error)
      throw new Error(error);
    return value;
  };
  const actions = list => call('POST', '/actions', { actions: list });
  const pointer = (id, pointerType, steps) => actions([{ type: 'pointer', id, parameters: { pointerType }, actions: steps }]);
  const move = (x, y) => ({ type: 'pointerMove', x: Math.round(x), y: Math.round(y), origin: 'viewport', duration: 0 });
  const key = name => keyValues[name] ?? name;
  const waitFor = async (what, fn, { timeout = 30000 } = {}, ...args) => {
    const end = Date.now() + timeout;
    for (;;) {
      const value = await evaluate(fn, ...args);
      if (value)
        return value;
      if (Date.now() > end)
        throw new Error(`timed out waiting for ${what}`);
      await sleep(20);
    }
  };
  // Navigation waits for the load; the recorder then starts at once.
  const navigated = async () => {
    if (recorder)
      await evaluate(recorder);
  };
  const page = {
    evaluate,
    async goto(url) {
      await call('POST', '/url', { url });
      await navigated();
    },
    async reload() {
      await call('POST', '/refresh', {});
      await navigated();
    },
    title: () => call('GET', '/title'),
    $eval: (selector, fn, ...args) => evaluate(`(selector, ...args) => {
      const element = document.querySelector(selector);
      if (!element)
        throw new Error('no element matches ' + selector);
      return (${fn})(element, ...args);
    }`, selector, ...args),
    async $(selector) {
      const found = await evaluate(selector => document.querySelector(selector) !== null, selector);
      return found && {
        boundingBox: () => evaluate(selector => {
          const { x, y, width, height } = document.querySelector(selector).getBoundingClientRect();
          return { x, y, width, height };
        }, selector),
      };
    },
    waitForFunction: (fn, options, ...args) => waitFor('a function', fn, options, ...args),
    waitForSelector: (selector, { visible, timeout } = {}) => waitFor(selector, (selector, visible) => {
      const element = document.querySelector(selector);
      return element !== null && (!visible || (element.getClientRects().length > 0 &&
        getComputedStyle(element).visibility !== 'hidden'));
    }, { timeout }, selector, visible),
    // The viewport's picture, PNG, at the device's pixels.
    screenshot: async () => Buffer.from(await call('GET', '/screenshot'), 'base64'),
    mouse: {
      move: (x, y) => pointer('mouse', 'mouse', [move(x, y)]),
      down: () => pointer('mouse', 'mouse', [{ type: 'pointerDown', button: 0 }]),
      up: () => pointer('mouse', 'mouse', [{ type: 'pointerUp', button: 0 }]),
      click: (x, y, { count = 1 } = {}) => pointer('mouse', 'mouse', [move(x, y),
        ...Array.from({ length: count }, () => [{ type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }]).flat()]),
    },
    touchscreen: {
      tap: (x, y) => pointer('finger', 'touch', [move(x, y), { type: 'pointerDown', button: 0 },
        { type: 'pointerUp', button: 0 }]),
      touchStart: (x, y) => pointer('finger', 'touch', [move(x, y), { type: 'pointerDown', button: 0 }]),
      touchMove: (x, y) => pointer('finger', 'touch', [move(x, y)]),
      touchEnd: () => pointer('finger', 'touch', [{ type: 'pointerUp', button: 0 }]),
    },
    keyboard: {
      press: name => actions([{ type: 'key', id: 'keys', actions: [{ type: 'keyDown', value: key(name) },
        { type: 'keyUp', value: key(name) }] }]),
      down: name => actions([{ type: 'key', id: 'keys', actions: [{ type: 'keyDown', value: key(name) }] }]),
      up: name => actions([{ type: 'key', id: 'keys', actions: [{ type: 'keyUp', value: key(name) }] }]),
    },
  };
  return page;
}

// Starts MiniBrowser at the whole `ratio` (GDK_SCALE), optionally on a system that asks
// for less motion, under the driver: { call, root, end }, call() a WebDriver command of
// its session. Each process (Xvfb, the driver, the browser and its web and network
// processes) is marked by `environment` and ended with its group by end(), which
// nothing of theirs outlives (nothing writes into the scratch folder after it).
export async function startWebKit({ ratio, reducedMotion, scratch, environment }) {
  // WebKitGTK's prefers-reduced-motion follows GTK's own setting.
  if (reducedMotion) {
    mkdirSync(join(scratch, 'config', 'gtk-3.0'), { recursive: true });
    writeFileSync(join(scratch, 'config', 'gtk-3.0', 'settings.ini'), '[Settings]\ngtk-enable-animations=false\n');
  }
  const children = [];
  const end = () => endGroups(children);
  try {
    const display = await startXvfb(environment, children);
    const { driver, port } = await startDriver(
      { ...browserEnvironment(environment, display, scratch), GDK_SCALE: String(ratio) }, children);

    const base = `http://127.0.0.1:${port}`;
    let session = '';
    const call = async (method, path, body) => {
      const response = await fetch(`${base}${session}${path}`, {
        method, headers: { 'Content-Type': 'application/json' }, body: body && JSON.stringify(body),
      });
      const { value } = await response.json();
      if (!response.ok)
        throw new Error(`WebDriver ${method} ${path}: ${value?.error}: ${value?.message}`);
      return value;
    };
    // The driver listens; its server may take a moment more to answer.
    const capabilities = { alwaysMatch: { 'webkitgtk:browserOptions': {
      binary: miniBrowser, args: ['--automation', '--full-screen'] } } };
    for (let attempt = 0; ; attempt++) {
      try {
        session = `/session/${(await call('POST', '/session', { capabilities })).sessionId}`;
        break;
      } catch (error) {
        if (attempt > 100 || !/fetch failed/.test(error.message))
          throw error;
        await sleep(50);
      }
    }
    return { call, root: driver.pid, end };
  } catch (error) {
    await end();
    throw error;
  }
}

// The page in a MiniBrowser of startWebKit()'s, at a viewport of `width` x `height` CSS
// pixels; `recorder` runs in the page after each load. end() ends it all.
export async function openWebKit({ call, root, end }, { width, height, record, recorder }) {
  try {
    // Full-screen, MiniBrowser shows no toolbar, and with no window manager keeps the
    // size it is given: the viewport's. It never goes narrower than its widgets.
    const page = webDriverPage(call, { recorder: record && recorder });
    await call('POST', '/window/rect', { width, height });
    const viewport = await page.evaluate(() => [innerWidth, innerHeight]);
    if (viewport.join() !== [width, height].join())
      throw new Error(`MiniBrowser's viewport is ${viewport.join(' x ')}, not ${width} x ${height}`);

    // One command at a time: the navigation is waited for before any other.
    return {
      page, goto: url => page.goto(url), waitsForLoad: true, root,
      // The driver, the browser and its display end with their groups at once: nothing
      // of theirs outlives the scratch folder, so there is nothing to close in order.
      end,
    };
  } catch (error) {
    await end();
    throw error;
  }
}

// MiniBrowser started without the driver on a display of its own, at `url`: its session
// is not private, so it writes the page's console on its standard error, as
// "URL:LINE:COLUMN: CONSOLE [SOURCE] LEVEL MESSAGE". console() gives the lines so far;
// end() ends it all with its groups.
export async function witnessWebKit({ url, scratch, environment }) {
  const children = [];
  const end = () => endGroups(children);
  try {
    const display = await startXvfb(environment, children);
    const env = browserEnvironment(environment, display, scratch);
    const browser = spawn(miniBrowser, ['--full-screen', '--enable-write-console-messages-to-stdout=true', url],
      { detached: true, stdio: ['ignore', 'pipe', 'pipe'], env });
    children.push(browser);
    let text = '';
    browser.stdout.on('data', data => { text += data; });
    browser.stderr.on('data', data => { text += data; });
    return { console: () => text.split('\n').filter(line => / CONSOLE /.test(line)), end: () => endGroups(children) };
  } catch (error) {
    await end();
    throw error;
  }
}

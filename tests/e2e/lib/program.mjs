// Helpers for tests of the running program: the shell page and its answers, ending.
import { appOrigin } from './tovi.mjs';
import { until, sleep, PATIENCE } from './wait.mjs';

export { until, sleep };

// The shell page once its bridge is there.
export async function shellPage(app) {
  const page = await app.page();
  await page.waitForFunction(() => typeof window.astilectron === 'object' && window.astilectron);
  return page;
}

// Whether the program has ended.
export function ended(app) {
  return app.process.exitCode !== null || app.process.signalCode !== null;
}

// Ends the program the way a user can (a second start with k) and answers its exit code, once
// its folders are gone.
export async function endProgram(app) {
  if (!ended(app)) await app.secondStart(['-k']);
  const timer = setTimeout(() => app.process.kill('SIGKILL'), PATIENCE);
  const { code } = await app.exited;
  clearTimeout(timer);
  await app.stop();
  return code;
}

// Counts the answers the core delivers to the page, and notes their ids, without pausing it: a
// breakpoint on the bridge's delivery function whose condition only records.
export async function countAnswers(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Debugger.enable');
  await cdp.send('Runtime.enable');
  await page.evaluate(() => { window.__answerIds = []; });
  const { result } = await cdp.send('Runtime.evaluate', { expression: 'window.__toviDeliver' });
  await cdp.send('Debugger.setBreakpointOnFunctionCall', {
    objectId: result.objectId,
    condition: "(arguments[0] && arguments[0].kind === 'answer' && window.__answerIds.push(arguments[0].id)), false",
  });
  return {
    count: () => page.evaluate(() => window.__answerIds.length),
    ids: () => page.evaluate(() => window.__answerIds),
    close: () => cdp.detach().catch(() => {}),
  };
}

// Sends one message through the page's bridge; with `answer` the answer message (or null for
// an answer without message) comes back.
export function send(page, message, { answer = true } = {}) {
  return page.evaluate(([m, withAnswer]) => new Promise((resolve) => {
    if (!withAnswer) {
      window.astilectron.sendMessage(m);
      resolve(undefined);
      return;
    }
    window.astilectron.sendMessage(m, (a) => resolve(a === undefined ? null : a));
  }), [message, answer]);
}

const OFF_SCREEN = -32000;

// Whether the program's window is on the screen (hide minimises it, and moves it off the screen
// where no window manager minimises it; without a tray, hide only minimises).
export async function windowShown(app) {
  const browser = await app.browser();
  const cdp = await browser.newBrowserCDPSession();
  try {
    const { targetInfos } = await cdp.send('Target.getTargets');
    const target = targetInfos.find((t) => t.type === 'page' && t.url.startsWith(appOrigin + '/'));
    const { windowId } = await cdp.send('Browser.getWindowForTarget', { targetId: target.targetId });
    const { bounds } = await cdp.send('Browser.getWindowBounds', { windowId });
    return bounds.windowState !== 'minimized' && (bounds.left !== OFF_SCREEN || bounds.top !== OFF_SCREEN);
  } finally {
    await cdp.detach().catch(() => {});
  }
}

// How the program ended ({ code, signal }); killed when it has not within PATIENCE.
export async function exited(app) {
  const timer = setTimeout(() => app.process.kill('SIGKILL'), PATIENCE);
  const end = await app.exited;
  clearTimeout(timer);
  return end;
}

// Rejects when the promise has not settled within PATIENCE: what never comes fails the test
// instead of holding it.
export function withinPatience(promise, what) {
  let timer;
  return Promise.race([promise.finally(() => clearTimeout(timer)),
    new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`no answer to ${what}`)), PATIENCE); })]);
}

// Helpers for tests of the running program: the shell page and its answers, ending.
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

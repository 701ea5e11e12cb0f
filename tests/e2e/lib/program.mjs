// Helpers for tests of the running program: waiting, the shell page and its answers, ending.
export async function until(what, probe, timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    try {
      last = await probe();
      if (last) return last;
    } catch { /* not yet */ }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out waiting for ${what}`);
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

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
export async function endProgram(app, timeoutMs = 20000) {
  if (!ended(app)) await app.secondStart(['-k']);
  const timer = setTimeout(() => app.process.kill('SIGKILL'), timeoutMs);
  const { code } = await app.exited;
  clearTimeout(timer);
  await app.stop();
  return code;
}

// Counts the answers the core delivers to the page, without pausing it: a breakpoint on the
// bridge's delivery function whose condition only counts.
export async function countAnswers(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Debugger.enable');
  await cdp.send('Runtime.enable');
  await page.evaluate(() => { window.__answers = 0; });
  const { result } = await cdp.send('Runtime.evaluate', { expression: 'window.__toviDeliver' });
  await cdp.send('Debugger.setBreakpointOnFunctionCall', {
    objectId: result.objectId,
    condition: "(window.__answers += (arguments[0] && arguments[0].kind === 'answer') ? 1 : 0), false",
  });
  return {
    count: () => page.evaluate(() => window.__answers),
    close: () => cdp.detach().catch(() => {}),
  };
}

// Waiting in the page tests: every wait is for a condition, with a deadline generous enough for a
// loaded two-core machine; a fixed pause only ever spaces out actions, never stands for a check.

// Resolves with the probe's first truthy answer. A probe that throws is tried again (the thing it
// reads may not be there yet); the timeout says what was awaited and what the probe saw last.
export async function until(what, probe, timeoutMs = 20000, intervalMs = 50) {
  const deadline = Date.now() + timeoutMs;
  let last;
  let failure;
  for (;;) {
    try {
      last = await probe();
      if (last) return last;
      failure = undefined;
    } catch (err) {
      failure = err;
    }
    if (Date.now() >= deadline) break;
    await sleep(intervalMs);
  }
  const seen = failure ? `: ${failure.message}` : last === undefined ? '' : ` (last: ${JSON.stringify(last)})`;
  throw new Error(`timed out waiting for ${what}${seen}`);
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Waiting in the page tests: every wait is for a condition, with a deadline generous enough for a
// loaded two-core machine; a fixed pause only ever spaces out actions, never stands for a check.

// How long a wait for what the program does by itself may take: a minute, which only a hung
// program reaches, even on a loaded two-core machine. The browser pages wait as long by default.
export const PATIENCE = 60000;

// Resolves with the probe's first truthy answer. A probe that throws is tried again (the thing it
// reads may not be there yet); the timeout says what was awaited and what the probe saw last.
export async function until(what, probe, timeoutMs = PATIENCE, intervalMs = 50) {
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

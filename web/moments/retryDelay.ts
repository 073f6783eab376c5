// How long the page waits before trying a failed call to the services again: a second after
// the first failure, doubling with each failure in a row, never more than half a minute.
const FIRST_MS = 1000;
const LAST_MS = 30_000;

/** The pause after the given number of failures in a row (1 or more). */
export function retryDelayMs(failures: number): number {
  return Math.min(FIRST_MS * 2 ** Math.max(0, failures - 1), LAST_MS);
}

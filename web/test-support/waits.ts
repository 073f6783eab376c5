// How long a test waits for what the code under test does in its own time: a render, a save
// the page sends after its quiet spell, a server's answer, a browser's frame. A library's
// default (one second for expect.poll, vi.waitFor, waitFor and findBy) holds on an idle machine
// only; beside the other suites on a busy one it fails a sound build. A wait that runs out has
// found a fault whatever its length, so the bound is generous: it only says how long a fault
// takes to be reported. The suites' configs make it the default of expect.poll and of
// Testing Library; vi.waitFor has no default to set, so its callers pass `patient`.
export const patientMs = 30_000;

export const patient = { timeout: patientMs } as const;

// A test's own bound: room for a few patient waits.
export const testTimeoutMs = 4 * patientMs;

// The journeys: the whole product end to end, in the real program driven through
// WebKitWebDriver and in Chromium on the built page, against keldrin-services. They need the
// environment tests/journeys/run.sh makes (a network namespace of their own, Xvfb, a private
// D-Bus session with a throw-away keyring); run them through it or `ctest -L journeys`.
import { defineConfig } from 'vitest/config';
import { patientMs } from './test-support/waits.ts';

export default defineConfig({
  test: {
    include: ['journeys/**/*.journey.ts'],
    exclude: ['node_modules/**'],
    environment: 'node',
    // One program, one set of services at the build's fixed ports: one file at a time.
    fileParallelism: false,
    expect: { poll: { timeout: patientMs } },
    testTimeout: 180_000,
    // A real program and a real browser on a machine busy with the other suites: a run that
    // stalls once (a renderer that draws no frame for a minute) is run again; a fault that
    // repeats still fails.
    retry: 1,
    hookTimeout: 120_000,
  },
});

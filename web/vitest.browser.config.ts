// The page's suites that run in real Chromium (files ending .browser.test.ts): Node drives
// the browser through playwright-core; the code under test runs in the page.
import { defineConfig } from 'vitest/config';
import { patientMs } from './test-support/waits.ts';

export default defineConfig({
  test: {
    include: ['**/*.browser.test.ts'],
    benchmark: { include: ['**/*.browser.bench.ts'] },
    exclude: ['node_modules/**'],
    environment: 'node',
    fileParallelism: false,
    expect: { poll: { timeout: patientMs } },
    testTimeout: 120_000,
    hookTimeout: 180_000,
  },
});

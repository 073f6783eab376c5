import { defineConfig } from 'vitest/config';
import { readPageSettings } from './build/pageSettings.ts';
import { patientMs } from './test-support/waits.ts';

// The client-library suites: real @supabase/supabase-js against a keldrin-services that each
// file starts on its own free ports (test-support/services.ts).
export default defineConfig({
  root: import.meta.dirname,
  define: {
    __KELDRIN_SETTINGS__: JSON.stringify(readPageSettings()),
  },
  test: {
    environment: 'node',
    include: ['**/*.integration.test.ts'],
    benchmark: { include: ['**/*.integration.bench.ts'] },
    exclude: ['node_modules/**'],
    expect: { poll: { timeout: patientMs } },
    testTimeout: 60_000,
    hookTimeout: 60_000,
    // Each file has its own server; a few at a time keeps a loaded machine responsive.
    maxWorkers: 4,
  },
});

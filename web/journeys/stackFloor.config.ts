// Builds the benchmark's stack floor page (stackFloor.tsx) to one classic script in
// STACK_FLOOR_OUT: stack-floor-client.js reads through the backend client library when
// STACK_FLOOR_CLIENT=1, stack-floor-react.js reads with fetch alone otherwise.
import { resolve } from 'node:path';
import react from '@vitejs/plugin-react';
import { defineConfig } from 'vite';

const client = process.env.STACK_FLOOR_CLIENT === '1';

export default defineConfig({
  plugins: [react()],
  define: {
    'process.env.NODE_ENV': JSON.stringify('production'),
    __STACK_FLOOR_CLIENT__: JSON.stringify(client),
  },
  build: {
    lib: {
      entry: resolve(import.meta.dirname, 'stackFloor.tsx'),
      formats: ['iife'],
      name: 'stackFloor',
      fileName: () => (client ? 'stack-floor-client.js' : 'stack-floor-react.js'),
    },
    outDir: process.env.STACK_FLOOR_OUT ?? resolve(import.meta.dirname, '../../build/stack-floor'),
    emptyOutDir: false,
  },
});

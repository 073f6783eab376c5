// Builds the benchmark's stack floor pages to one classic script each in STACK_FLOOR_OUT, by
// STACK_FLOOR_KIND: "react" (stackFloor.tsx, reads with fetch alone), "client" (stackFloor.tsx,
// reads through the backend client library) or "cards" (stackCards.tsx: the program's own
// cards, with its style sheet and its fonts inlined). The output is stack-floor-KIND.js.
import { resolve } from 'node:path';
import tailwindcss from '@tailwindcss/vite';
import react from '@vitejs/plugin-react';
import { defineConfig } from 'vite';
import { readPageSettings } from '../../build/pageSettings.ts';

const kind = process.env.STACK_FLOOR_KIND ?? 'react';
if (!['react', 'client', 'cards'].includes(kind)) throw new Error(`unknown kind: ${kind}`);

export default defineConfig({
  plugins: [react(), tailwindcss()],
  define: {
    'process.env.NODE_ENV': JSON.stringify('production'),
    __STACK_FLOOR_CLIENT__: JSON.stringify(kind === 'client'),
    // The cards read the page's settings (where media come from).
    __KELDRIN_SETTINGS__: JSON.stringify(readPageSettings()),
  },
  build: {
    lib: {
      entry: resolve(import.meta.dirname, kind === 'cards' ? 'stackCards.tsx' : 'stackFloor.tsx'),
      formats: ['iife'],
      name: 'stackFloor',
      fileName: () => `stack-floor-${kind}.js`,
    },
    // The host window serves the one script: fonts travel inside it.
    assetsInlineLimit: Number.MAX_SAFE_INTEGER,
    outDir:
      process.env.STACK_FLOOR_OUT ?? resolve(import.meta.dirname, '../../../build/stack-floor'),
    emptyOutDir: false,
  },
});

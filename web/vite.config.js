// Build of the board view: plain ES modules bundled into dist/, served by quorvel-sim serve.
// Everything the page needs ends up in dist/; nothing is fetched from elsewhere at run time.
import { defineConfig } from 'vite';

export default defineConfig({
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    chunkSizeWarningLimit: 1024,
    sourcemap: false,
  },
});

import { defineConfig } from 'vite';

// The build is what the executable embeds: index.html, one script and one
// stylesheet under /assets/, and the two images from public/.
export default defineConfig({
  base: '/',
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  server: { port: 1420, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: { output: { inlineDynamicImports: true, assetFileNames: 'assets/index-[hash][extname]' } },
  },
});

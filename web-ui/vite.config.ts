/// <reference types="vitest/config" />
import { defineConfig, type Plugin } from "vite";

// Must match the placeholders the back end replaces with a fresh nonce for
// every served page (src/app_handlers/assets.hpp).
const SCRIPT_NONCE = "__TAVIK_SCRIPT_NONCE__";
const STYLE_NONCE = "__TAVIK_STYLE_NONCE__";

// Gives every <script> and <style> element of the built page a nonce
// placeholder, so that the page keeps working under its strict policy even
// when a build step adds an inline element.
function noncePlaceholders(): Plugin {
  const withNonce = (tag: string, nonce: string) => (html: string) =>
    html.replace(new RegExp(`<${tag}(?![^>]*\\bnonce=)(?=[\\s>])`, "gi"), `<${tag} nonce="${nonce}"`);
  return {
    name: "tavik-nonce-placeholders",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler: (html) => withNonce("style", STYLE_NONCE)(withNonce("script", SCRIPT_NONCE)(html)),
    },
  };
}

export default defineConfig({
  // The page is served from the application's own scheme at its root.
  base: "/",
  clearScreen: false,
  plugins: [noncePlaceholders()],
  // React's JSX through esbuild's automatic runtime: no extra plugin.
  esbuild: { jsx: "automatic" },
  test: {
    include: ["test/**/*.test.ts"],
    environment: "node",
  },
  server: {
    // The development server the windows load from in development builds.
    host: "localhost",
    port: 1420,
    strictPort: true,
  },
  build: {
    target: "es2021",
    // Everything inline would need a hash or nonce; keep assets as files.
    assetsInlineLimit: 0,
    sourcemap: false,
    reportCompressedSize: false,
  },
});

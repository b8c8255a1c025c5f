// Packages whose top-level code runs when the page first asks for them, not while it loads. The page is one
// script file, and there a dynamic import() is still evaluated at load; even a function that is never called
// costs its pre-parse (about 30 ms for LiveKit in the control window). `import evaluate from
// 'deferred:<package>'` gives a function that compiles the package's listed exports, bundled and kept as a
// text in the script, on its first call and returns them.
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';
import type { Plugin } from 'vite';

const PREFIX = 'deferred:';
const RESOLVED = `\0${PREFIX}`;
const here = fileURLToPath(new URL('.', import.meta.url));

// The deferred packages and the exports the page takes from each; only these are bundled.
export const DEFERRED_PACKAGES: Readonly<Record<string, readonly string[]>> = {
  'livekit-client': ['Room', 'Track'],
};

export function deferredModules(): Plugin {
  return {
    name: 'parlandrix-deferred-modules',
    enforce: 'pre',
    resolveId: (id) => (id.startsWith(PREFIX) ? RESOLVED + id.slice(PREFIX.length) : null),
    async load(id) {
      if (!id.startsWith(RESOLVED)) return null;
      const name = id.slice(RESOLVED.length);
      const names = DEFERRED_PACKAGES[name];
      if (!names) throw new Error(`${name} is not one of the deferred packages in deferredModules.ts`);
      const bundled = await build({
        stdin: { contents: `export { ${names.join(', ')} } from ${JSON.stringify(name)};`, resolveDir: here, loader: 'js' },
        bundle: true,
        write: false,
        format: 'iife',
        globalName: 'deferredExports',
        platform: 'browser',
        target: 'chrome102',
        minify: true,
        legalComments: 'none',
        logLevel: 'silent',
      });
      // Kept as text, the code is not even pre-parsed until it is needed; as a function body it would be.
      const source = `"use strict";\n${bundled.outputFiles[0].text}\nreturn deferredExports;\n//# sourceURL=deferred/${name}.js`;
      return [
        'let evaluated;',
        'export default function evaluate() {',
        `  evaluated ??= new Function(${JSON.stringify(source)})();`,
        '  return evaluated;',
        '}',
      ].join('\n');
    },
  };
}

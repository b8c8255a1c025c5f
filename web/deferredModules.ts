// Packages whose top-level code runs when the page first asks for them, not while it loads. The page is one
// script file, and there a dynamic import() is still evaluated at load; even a function that is never called
// costs its pre-parse (about 30 ms for LiveKit in the control window). `import evaluate from
// 'deferred:<package>'` gives a function that unpacks and compiles the package's listed exports, bundled and
// kept as a compressed text in the script, on its first call and returns them.
import { fileURLToPath } from 'node:url';
import { deflateRawSync } from 'node:zlib';
import { build } from 'esbuild';
import type { Plugin } from 'vite';

const PREFIX = 'deferred:';
const RESOLVED = `\0${PREFIX}`;
const here = fileURLToPath(new URL('.', import.meta.url));

// The deferred packages and the exports the page takes from each; only these are bundled.
export const DEFERRED_PACKAGES: Readonly<Record<string, readonly string[]>> = {
  'livekit-client': ['Room', 'RoomEvent', 'Track'],
};

// Bundles `contents` into one script whose exports end up in the variable `globalName`.
async function bundle(contents: string, globalName: string): Promise<string> {
  const bundled = await build({
    stdin: { contents, resolveDir: here, loader: 'js' },
    bundle: true,
    write: false,
    format: 'iife',
    globalName,
    platform: 'browser',
    target: 'chrome102',
    minify: true,
    legalComments: 'none',
    logLevel: 'silent',
  });
  return bundled.outputFiles[0].text;
}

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
      const code = await bundle(`export { ${names.join(', ')} } from ${JSON.stringify(name)};`, 'deferredExports');
      // Kept as compressed text: code in the script costs its load even when never run, by its size
      // (about 10 ms for LiveKit's 500 KB), and the text is a third of that.
      const source = `"use strict";\n${code}\nreturn deferredExports;\n//# sourceURL=deferred/${name}.js`;
      const packed = deflateRawSync(Buffer.from(source, 'utf8'), { level: 9 }).toString('base64');
      // The inflater builds its tables as it is evaluated, so it too is evaluated only on the first call.
      const inflater = await bundle("export { inflateSync, strFromU8 } from 'fflate';", 'inflater');
      return [
        'let evaluated;',
        'export default function evaluate() {',
        '  if (evaluated === undefined) {',
        inflater,
        `    const packed = ${JSON.stringify(packed)};`,
        '    const bytes = Uint8Array.from(atob(packed), (c) => c.charCodeAt(0));',
        '    evaluated = new Function(inflater.strFromU8(inflater.inflateSync(bytes)))();',
        '  }',
        '  return evaluated;',
        '}',
      ].join('\n');
    },
  };
}

// The page's lint: TypeScript's and React hooks' rules, and the folders' boundaries: the control
// window and the overlay never import each other, and shared/ and platform/ import neither.
import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import tseslint from 'typescript-eslint';

const boundary = (folders, why) => ({
  'no-restricted-imports': [
    'error',
    { patterns: folders.map((folder) => ({ regex: `(^|/)${folder}/`, message: why })) },
  ],
});

export default tseslint.config(
  { ignores: ['node_modules/', 'test-output/', '../dist/', 'dist/'] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ['**/*.{ts,tsx}'],
    plugins: { 'react-hooks': reactHooks },
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
    },
  },
  {
    // A value import would put LiveKit's evaluation back into the page's load.
    files: ['src/**/*.{ts,tsx}'],
    ignores: ['src/**/*.test.{ts,tsx}'],
    rules: {
      '@typescript-eslint/no-restricted-imports': [
        'error',
        {
          paths: [
            {
              name: 'livekit-client',
              allowTypeImports: true,
              message: 'Take LiveKit from loadLivekit() in control/livekit.ts; it is evaluated on the first capture.',
            },
          ],
        },
      ],
    },
  },
  { files: ['src/control/**'], rules: boundary(['overlay'], 'The control window does not reach into the overlay.') },
  { files: ['src/overlay/**'], rules: boundary(['control'], 'The overlay does not reach into the control window.') },
  {
    files: ['src/shared/**', 'src/platform/**'],
    rules: boundary(['control', 'overlay'], 'shared/ and platform/ serve both windows and import neither.'),
  },
);

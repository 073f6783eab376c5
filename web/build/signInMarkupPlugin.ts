// Build step for the page's first screen: the sign-in screen is drawn into index.html as
// plain markup, from the component itself, so a person without a stored session sees it as
// soon as the document is parsed, before the page's script has loaded or run. The script then
// takes the screen over (web/app/main.tsx).
import { createElement, type ComponentType } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { createServer, type Plugin } from 'vite';

/** Where index.html takes the drawn sign-in screen. */
export const signInMarker = '<!-- keldrin:sign-in-screen -->';

/** Puts `markup` in place of the marker; a page without the marker is a build error. */
export function withSignInScreen(html: string, markup: string): string {
  if (!html.includes(signInMarker)) throw new Error(`index.html has no ${signInMarker}`);
  return html.replace(signInMarker, () => `<div data-first-screen="sign-in">${markup}</div>`);
}

export function signInMarkup(define: Record<string, string>): Plugin {
  return {
    name: 'keldrin-sign-in-markup',
    apply: 'build',
    transformIndexHtml: {
      order: 'pre',
      async handler(html, { path }) {
        if (path !== '/index.html') return html;
        // The component is loaded as the server side of a build would load it: with the same
        // root and settings, and none of the page build's plugins (styles and images are the
        // page's own business; only the markup is wanted).
        const server = await createServer({
          root: import.meta.dirname + '/..',
          configFile: false,
          logLevel: 'error',
          appType: 'custom',
          server: { middlewareMode: true, hmr: false, ws: false },
          optimizeDeps: { noDiscovery: true, include: [] },
          define,
        });
        try {
          const screen = (await server.ssrLoadModule('/session/SignInScreen.tsx')) as {
            SignInScreen: ComponentType;
          };
          return withSignInScreen(html, renderToStaticMarkup(createElement(screen.SignInScreen)));
        } finally {
          await server.close();
        }
      },
    },
  };
}

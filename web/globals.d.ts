// Values of the build settings file, put in place by the web build (vite.config.ts).
declare const __KELDRIN_SETTINGS__: {
  author: string;
  publicSite: string;
  backend: { url: string; anonKey: string };
  video: { domainSource: string; deliveryDomainSource: string };
  analytics: { key: string; ingestHost: string; assetsHost: string };
  updater: { endpointPath: string; pubkey: string };
};

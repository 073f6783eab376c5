// Draws the six avatar backgrounds (300 × 300, a circle of artwork on a transparent ground)
// and writes them beside this file as bg-0.png … bg-5.png. Run by hand after changing a
// drawing: node kit/avatars/drawBackgrounds.mjs (from web/). Debian's Chromium rasterises
// the drawings, so the output does not depend on an image library's SVG support.
import { writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const khaki = '#BAB292';
const olive = '#4B4A2C';
const nearBlack = '#1D1C19';

// Film grain laid over the "photographic" parts so they read as pictures, not flat shapes.
const grain = (id, opacity) => `
  <filter id="${id}" x="0" y="0" width="100%" height="100%">
    <feTurbulence type="fractalNoise" baseFrequency="0.9" numOctaves="2" seed="7" result="n"/>
    <feColorMatrix type="saturate" values="0"/>
    <feComponentTransfer><feFuncA type="linear" slope="${opacity}"/></feComponentTransfer>
    <feComposite in2="SourceGraphic" operator="in"/>
  </filter>`;

const drawings = [
  // 0: dark olive bands across the top of a khaki field
  `<rect width="300" height="300" fill="${khaki}"/>
   <rect y="0" width="300" height="46" fill="${olive}"/>
   <rect y="58" width="300" height="22" fill="#5A5935"/>
   <rect y="90" width="300" height="9" fill="${olive}"/>
   <rect y="106" width="300" height="4" fill="#5A5935" opacity=".8"/>`,

  // 1: deep red with darker red shapes and a faint dot grid
  `<defs>
     <pattern id="dots" width="15" height="15" patternUnits="userSpaceOnUse">
       <circle cx="7.5" cy="7.5" r="1.3" fill="#fff" opacity=".16"/>
     </pattern>
   </defs>
   <rect width="300" height="300" fill="#A3161C"/>
   <circle cx="70" cy="240" r="95" fill="#7A0E13"/>
   <path d="M170 0h130v170c-60 0-130-60-130-170Z" fill="#86121A"/>
   <rect x="150" y="190" width="120" height="120" rx="24" transform="rotate(18 210 250)" fill="#6B0B10"/>
   <rect width="300" height="300" fill="url(#dots)"/>`,

  // 2: a photograph of a green telephone handset against a pale sky, under a white band
  `<defs>
     <linearGradient id="sky" x1="0" y1="0" x2="0" y2="1">
       <stop offset="0" stop-color="#C7DBEA"/><stop offset="1" stop-color="#EEF3F4"/>
     </linearGradient>
     <linearGradient id="phone" x1="0" y1="0" x2="1" y2="1">
       <stop offset="0" stop-color="#5DB877"/><stop offset=".55" stop-color="#2E8A4C"/>
       <stop offset="1" stop-color="#1A5A30"/>
     </linearGradient>
     <filter id="soft"><feGaussianBlur stdDeviation="9"/></filter>
   </defs>
   <g>
     <rect width="300" height="300" fill="url(#sky)"/>
     <ellipse cx="80" cy="190" rx="90" ry="26" fill="#fff" opacity=".75" filter="url(#soft)"/>
     <ellipse cx="235" cy="250" rx="80" ry="22" fill="#fff" opacity=".6" filter="url(#soft)"/>
     <g transform="rotate(-28 160 200)">
       <path d="M70 185c0-22 18-34 40-34h100c22 0 40 12 40 34v6c0 8-6 13-14 13h-28c-8 0-13-5-13-12v-6h-70v6c0 7-5 12-13 12h-28c-8 0-14-5-14-13Z"
             fill="url(#phone)"/>
       <path d="M84 172c10-10 22-12 34-12h86c12 0 24 2 32 10" stroke="#A6E3B5" stroke-width="4"
             stroke-linecap="round" fill="none" opacity=".7"/>
       <rect x="120" y="206" width="60" height="8" rx="4" fill="#174D29" opacity=".55"/>
     </g>
   </g>
   <rect width="300" height="112" fill="#F7F6F1"/>`,

  // 3: khaki, near-black and steel-blue diagonal bands
  `<g transform="rotate(-35 150 150)">
     <rect x="-150" y="-150" width="600" height="600" fill="${khaki}"/>
     <rect x="-150" y="40" width="600" height="62" fill="${nearBlack}"/>
     <rect x="-150" y="102" width="600" height="48" fill="#4B6E8E"/>
     <rect x="-150" y="210" width="600" height="40" fill="${nearBlack}"/>
     <rect x="-150" y="250" width="600" height="70" fill="#4B6E8E"/>
   </g>`,

  // 4: a white field between a near-black band and a black-and-white photograph of trees
  `<defs>
     <linearGradient id="bwSky" x1="0" y1="0" x2="0" y2="1">
       <stop offset="0" stop-color="#D9D9D9"/><stop offset="1" stop-color="#8C8C8C"/>
     </linearGradient>
     <filter id="leaves"><feGaussianBlur stdDeviation="4"/></filter>
     ${grain('grain4', 0.3)}
     <clipPath id="photo"><rect y="196" width="300" height="104"/></clipPath>
   </defs>
   <rect width="300" height="300" fill="#F6F4EE"/>
   <rect width="300" height="70" fill="${nearBlack}"/>
   <g clip-path="url(#photo)">
     <rect y="196" width="300" height="104" fill="url(#bwSky)"/>
     <g fill="#2A2A2A" filter="url(#leaves)">
       <ellipse cx="40" cy="230" rx="46" ry="40"/><ellipse cx="120" cy="215" rx="40" ry="36"/>
       <ellipse cx="205" cy="236" rx="52" ry="44"/><ellipse cx="280" cy="220" rx="38" ry="40"/>
     </g>
     <g fill="#111">
       <rect x="36" y="240" width="7" height="60"/><rect x="118" y="232" width="6" height="68"/>
       <rect x="200" y="250" width="9" height="50"/><rect x="276" y="238" width="6" height="62"/>
     </g>
     <rect y="288" width="300" height="12" fill="#3A3A3A"/>
     <rect y="196" width="300" height="104" filter="url(#grain4)" fill="#888"/>
   </g>`,

  // 5: a khaki field with a white wedge at the lower left
  `<rect width="300" height="300" fill="${khaki}"/>
   <path d="M0 128 L168 300 H0 Z" fill="#F7F6F1"/>`,
];

const page = (art) => `<!doctype html><html><body style="margin:0;background:transparent">
<svg xmlns="http://www.w3.org/2000/svg" width="300" height="300" viewBox="0 0 300 300">
  <defs><clipPath id="disc"><circle cx="150" cy="150" r="150"/></clipPath></defs>
  <g clip-path="url(#disc)">${art}</g>
</svg></body></html>`;

const browser = await chromium.launch({
  executablePath: process.env.KELDRIN_CHROMIUM ?? '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--force-color-profile=srgb'],
});
try {
  const tab = await browser.newPage({ viewport: { width: 300, height: 300 } });
  for (const [index, art] of drawings.entries()) {
    await tab.setContent(page(art));
    const png = await tab.screenshot({ omitBackground: true, type: 'png' });
    await writeFile(join(import.meta.dirname, `bg-${index}.png`), png);
  }
} finally {
  await browser.close();
}

// The colours that tell people apart in the sharing views: a text colour for names and badge
// text, and a faint badge background.

export interface PersonColor {
  label: string;
  highlight: string;
}

export const ownerColor: PersonColor = { label: '#AF6400', highlight: 'rgba(208, 122, 0, 0.08)' };

/** Collaborators take these in order. */
export const collaboratorColors: readonly PersonColor[] = [
  { label: '#B79B3D', highlight: 'rgba(202, 158, 0, 0.08)' },
  { label: '#C24C1E', highlight: 'rgba(202, 53, 0, 0.08)' },
  { label: '#497700', highlight: 'rgba(94, 165, 0, 0.08)' },
  { label: '#037D5B', highlight: 'rgba(0, 153, 102, 0.08)' },
  { label: '#0185A9', highlight: 'rgba(0, 149, 213, 0.08)' },
  { label: '#5055E2', highlight: 'rgba(21, 93, 252, 0.08)' },
  { label: '#9640D4', highlight: 'rgba(173, 70, 255, 0.08)' },
  { label: '#B43F71', highlight: 'rgba(230, 0, 118, 0.08)' },
];

export const fallbackPersonColor: PersonColor = {
  label: 'rgba(255, 255, 255, 0.5)',
  highlight: 'rgba(255, 255, 255, 0.04)',
};

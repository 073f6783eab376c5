// The part of piexifjs (an EXIF writer used to make test photos) that the tests use.
declare module 'piexifjs' {
  interface TagInfo {
    name: string;
    type: string;
  }
  const piexif: {
    TAGS: Record<string, Record<number, TagInfo>>;
    dump(exif: Record<string, Record<number, string | number>>): string;
    insert(exif: string, jpeg: string): string;
  };
  export default piexif;
}

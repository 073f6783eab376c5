// A static image imported with "?record": its address, size and an 8 × 8 blurred preview,
// made by the build (build/imageRecordsPlugin.ts).
declare module '*.png?record' {
  const image: {
    src: string;
    width: number;
    height: number;
    blurWidth: number;
    blurHeight: number;
    blurDataURL: string;
  };
  export default image;
}

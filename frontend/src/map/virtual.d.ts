// The built-in base map: three JSON texts made at build time (vite-basemap.ts), at 1:50m and,
// for the whole world's view, at 1:110m.
declare module 'virtual:base-map' {
  export const land: string;
  export const coast: string;
  export const borders: string;
}
declare module 'virtual:base-map-coarse' {
  export const land: string;
  export const coast: string;
  export const borders: string;
}

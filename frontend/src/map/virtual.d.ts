// The built-in base map: three JSON texts made at build time (vite-basemap.ts).
declare module 'virtual:base-map' {
  export const land: string;
  export const coast: string;
  export const borders: string;
}

// Shown inside the frame's modal dialog; takes nothing.
export { CabrilloDialog } from '../import-export/CabrilloDialog';

// Small line and solid icons of the settings window, drawn by name in `color`.
import QtQuick

Canvas {
    id: icon
    property string name
    property color color: "black"
    property real size: 14
    width: size
    height: size
    onNameChanged: requestPaint()
    onColorChanged: requestPaint()

    onPaint: {
        const c = getContext("2d");
        const s = width / 14;
        c.reset();
        c.scale(s, s);
        c.fillStyle = color;
        c.strokeStyle = color;
        c.lineWidth = 1.4;
        c.lineCap = "round";
        c.lineJoin = "round";
        switch (name) {
        case "house":
            c.beginPath(); c.moveTo(1, 7); c.lineTo(7, 1.5); c.lineTo(13, 7); c.lineTo(11.5, 7);
            c.lineTo(11.5, 12.5); c.lineTo(8.5, 12.5); c.lineTo(8.5, 9); c.lineTo(5.5, 9); c.lineTo(5.5, 12.5);
            c.lineTo(2.5, 12.5); c.lineTo(2.5, 7); c.closePath(); c.fill();
            break;
        case "gear":
            for (let i = 0; i < 8; ++i) {
                c.save(); c.translate(7, 7); c.rotate(i * Math.PI / 4); c.fillRect(-1.3, -6.5, 2.6, 3); c.restore();
            }
            c.beginPath(); c.arc(7, 7, 4.4, 0, 2 * Math.PI); c.fill();
            c.globalCompositeOperation = "destination-out";
            c.beginPath(); c.arc(7, 7, 1.8, 0, 2 * Math.PI); c.fill();
            break;
        case "cpu":
            c.fillRect(3, 3, 8, 8);
            for (let p = 4; p <= 10; p += 3) {
                c.fillRect(p - 0.5, 0.8, 1, 2); c.fillRect(p - 0.5, 11.2, 1, 2);
                c.fillRect(0.8, p - 0.5, 2, 1); c.fillRect(11.2, p - 0.5, 2, 1);
            }
            c.globalCompositeOperation = "destination-out";
            c.fillRect(5.2, 5.2, 3.6, 3.6);
            break;
        case "lock":
            c.fillRect(2.5, 6, 9, 7);
            c.beginPath(); c.arc(7, 5.5, 3, Math.PI, 0); c.moveTo(4, 5.5); c.lineTo(4, 6.5);
            c.moveTo(10, 5.5); c.lineTo(10, 6.5); c.stroke();
            break;
        case "arrowDownCircle":
            c.beginPath(); c.arc(7, 7, 6.3, 0, 2 * Math.PI); c.fill();
            c.strokeStyle = "white"; c.globalCompositeOperation = "destination-out";
            c.beginPath(); c.moveTo(7, 3.5); c.lineTo(7, 10); c.moveTo(4.3, 7.5); c.lineTo(7, 10.2);
            c.lineTo(9.7, 7.5); c.stroke();
            break;
        case "moon":
            c.beginPath(); c.arc(7, 7, 5.5, 0, 2 * Math.PI); c.fill();
            c.globalCompositeOperation = "destination-out";
            c.beginPath(); c.arc(10, 4.5, 4.8, 0, 2 * Math.PI); c.fill();
            break;
        case "sun":
            c.beginPath(); c.arc(7, 7, 3, 0, 2 * Math.PI); c.fill();
            for (let i = 0; i < 8; ++i) {
                const a = i * Math.PI / 4;
                c.beginPath(); c.moveTo(7 + Math.cos(a) * 4.6, 7 + Math.sin(a) * 4.6);
                c.lineTo(7 + Math.cos(a) * 6.3, 7 + Math.sin(a) * 6.3); c.stroke();
            }
            break;
        case "person":
            c.lineWidth = 1.1;
            c.beginPath(); c.arc(7, 4.5, 2.7, 0, 2 * Math.PI); c.stroke();
            c.beginPath(); c.moveTo(1.8, 13); c.bezierCurveTo(2.5, 8.5, 11.5, 8.5, 12.2, 13); c.stroke();
            break;
        case "checkCircle":
        case "exclamationCircle":
            c.beginPath(); c.arc(7, 7, 6.5, 0, 2 * Math.PI); c.fill();
            c.globalCompositeOperation = "destination-out";
            c.lineWidth = 1.6;
            c.beginPath();
            if (name === "checkCircle") {
                c.moveTo(4, 7.2); c.lineTo(6.2, 9.4); c.lineTo(10.2, 4.8);
            } else {
                c.moveTo(7, 3.5); c.lineTo(7, 8); c.moveTo(7, 10.2); c.lineTo(7, 10.4);
            }
            c.stroke();
            break;
        case "trash":
            c.lineWidth = 1.2;
            c.beginPath(); c.moveTo(2, 3.5); c.lineTo(12, 3.5); c.moveTo(5.5, 3.5); c.lineTo(5.5, 1.8);
            c.lineTo(8.5, 1.8); c.lineTo(8.5, 3.5); c.moveTo(3.3, 3.5); c.lineTo(4, 12.5); c.lineTo(10, 12.5);
            c.lineTo(10.7, 3.5); c.moveTo(5.8, 6); c.lineTo(5.8, 10.5); c.moveTo(8.2, 6); c.lineTo(8.2, 10.5);
            c.stroke();
            break;
        case "lockShield":
            c.beginPath(); c.moveTo(7, 0.8); c.lineTo(12.5, 2.8); c.lineTo(12.5, 7); c.bezierCurveTo(12.5, 10, 10, 12.2, 7, 13.4);
            c.bezierCurveTo(4, 12.2, 1.5, 10, 1.5, 7); c.lineTo(1.5, 2.8); c.closePath(); c.fill();
            c.globalCompositeOperation = "destination-out";
            c.fillRect(4.8, 6.5, 4.4, 3.4);
            c.lineWidth = 1.1;
            c.beginPath(); c.arc(7, 6.3, 1.6, Math.PI, 0); c.stroke();
            break;
        case "signOut":
            c.lineWidth = 1.2;
            c.beginPath(); c.moveTo(8, 2); c.lineTo(2.5, 2); c.lineTo(2.5, 12); c.lineTo(8, 12);
            c.moveTo(6, 7); c.lineTo(12.5, 7); c.moveTo(10.3, 4.8); c.lineTo(12.5, 7); c.lineTo(10.3, 9.2); c.stroke();
            break;
        case "circle":
            c.lineWidth = 1.2;
            c.beginPath(); c.arc(7, 7, 5.8, 0, 2 * Math.PI); c.stroke();
            break;
        }
    }
}
